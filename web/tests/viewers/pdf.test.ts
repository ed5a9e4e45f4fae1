import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { reload, visit } from '../address'
import ElementPlus from 'element-plus'

// The renderer stands in for pdf.js: each page's drawing waits until the test lets it finish.
const renderer = vi.hoisted(() => {
  const state = {
    workerSrcAtOpen: [] as string[],
    opened: [] as string[],
    numPages: 5,
    openError: null as Error | null,
    failingPages: new Set<number>(),
    drawn: [] as number[],
    finish: [] as (() => void)[],
    GlobalWorkerOptions: { workerSrc: '' },
  }
  return state
})

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: renderer.GlobalWorkerOptions,
  getDocument(url: string) {
    renderer.workerSrcAtOpen.push(renderer.GlobalWorkerOptions.workerSrc)
    renderer.opened.push(url)
    const doc = {
      numPages: renderer.numPages,
      destroy: vi.fn(async () => {}),
      async getPage(n: number) {
        return {
          getViewport: ({ scale }: { scale: number }) => ({ width: 500 * scale, height: 700 * scale }),
          render: () => ({
            promise: new Promise<void>((resolve, reject) => {
              renderer.drawn.push(n)
              renderer.finish.push(renderer.failingPages.has(n) ? () => reject(new Error(`page ${n} is broken`)) : resolve)
            }),
          }),
        }
      },
    }
    return { promise: renderer.openError ? Promise.reject(renderer.openError) : Promise.resolve(doc) }
  },
}))

import shippedWorker from 'pdfjs-dist/build/pdf.worker.min.mjs?url'

let wrapper: VueWrapper | null = null

beforeEach(async () => {
  // Each case loads the viewer and its renderer loader afresh, as the page does once: the worker
  // has to be set by that load, not left over from an earlier case.
  vi.resetModules()
  Object.assign(renderer, { workerSrcAtOpen: [], opened: [], numPages: 5, openError: null, failingPages: new Set(), drawn: [], finish: [] })
  renderer.GlobalWorkerOptions.workerSrc = ''
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({}) as CanvasRenderingContext2D)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const ADDRESS = 'https://media.example/docs/a b.pdf?x=1&y=a%2Fb'

async function open(url = encodeURIComponent(ADDRESS)) {
  // The viewer reads its query from the address, as after a reload.
  await visit({ path: '/pdf-viewer', query: { url, title: '课程讲义' } })
  const router = await reload()
  wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router, ElementPlus] } })
  await flushPromises()
  return wrapper
}

// Lets the oldest drawing finish and the viewer react to it.
async function finishDrawing() {
  renderer.finish.shift()?.()
  await flushPromises()
}

const pageText = (w: VueWrapper) => w.find('.page-info').text()
const disabled = (w: VueWrapper, cls: string) => w.find(cls).attributes('disabled') !== undefined

describe('PDFViewer', () => {
  it('opens the once-decoded address with the shipped worker and draws page 1 at scale 0.8', async () => {
    const w = await open()
    expect(renderer.opened).toEqual([ADDRESS])
    expect(shippedWorker).toMatch(/pdf\.worker.*\.mjs/)
    expect(shippedWorker).not.toMatch(/^https?:/)
    expect(renderer.workerSrcAtOpen).toEqual([shippedWorker])
    expect(renderer.drawn).toEqual([1])
    const canvas = w.find('#the-canvas').element as HTMLCanvasElement
    expect([canvas.width, canvas.height]).toEqual([400, 560])
    expect(w.find('.pdf-title').text()).toBe('课程讲义')
    expect(pageText(w)).toBe('第 1 页 / 共 5 页')
  })

  it('"下一页" three times while page 1 draws shows 4 at once and then draws only page 4', async () => {
    const w = await open()
    for (let i = 0; i < 3; ++i) await w.find('.next-page').trigger('click')
    expect(pageText(w)).toBe('第 4 页 / 共 5 页')
    expect(renderer.drawn).toEqual([1])
    await finishDrawing()
    expect(renderer.drawn).toEqual([1, 4])
    await finishDrawing()
    expect(renderer.drawn).toEqual([1, 4])
    expect(pageText(w)).toBe('第 4 页 / 共 5 页')
  })

  it('moves page by page within the document and disables the buttons at its ends', async () => {
    renderer.numPages = 2
    const w = await open()
    await finishDrawing()
    expect([disabled(w, '.prev-page'), disabled(w, '.next-page')]).toEqual([true, false])
    await w.find('.next-page').trigger('click')
    await finishDrawing()
    expect(pageText(w)).toBe('第 2 页 / 共 2 页')
    expect([disabled(w, '.prev-page'), disabled(w, '.next-page')]).toEqual([false, true])
    await w.find('.prev-page').trigger('click')
    await finishDrawing()
    expect(renderer.drawn).toEqual([1, 2, 1])
  })

  it('a one-page document has both buttons disabled', async () => {
    renderer.numPages = 1
    const w = await open()
    await finishDrawing()
    expect([disabled(w, '.prev-page'), disabled(w, '.next-page')]).toEqual([true, true])
  })

  it.each([
    ['a document that cannot be opened', () => (renderer.openError = new Error('Unexpected server response (404)')), encodeURIComponent(ADDRESS)],
    ['an address that does not decode', () => {}, '%E0%A4%A'],
  ])('%s is logged and leaves page 1 of 0 with both buttons disabled', async (_case, arrange, url) => {
    arrange()
    const w = await open(url)
    expect(console.error).toHaveBeenCalledWith('Error loading PDF:', expect.anything())
    expect(renderer.drawn).toEqual([])
    expect(pageText(w)).toBe('第 1 页 / 共 0 页')
    expect([disabled(w, '.prev-page'), disabled(w, '.next-page')]).toEqual([true, true])
  })

  it('a page that fails to draw is logged and still lets the pending page be drawn', async () => {
    renderer.failingPages.add(2)
    const w = await open()
    await w.find('.next-page').trigger('click')
    await finishDrawing()
    expect(renderer.drawn).toEqual([1, 2])
    // Page 3 waits while page 2 is being drawn; page 2 then fails.
    await w.find('.next-page').trigger('click')
    await finishDrawing()
    expect(console.error).toHaveBeenCalledWith('Error rendering PDF page:', 2, new Error('page 2 is broken'))
    expect(renderer.drawn).toEqual([1, 2, 3])
    await finishDrawing()
    expect(pageText(w)).toBe('第 3 页 / 共 5 页')
    // And the viewer is free again afterwards.
    await w.find('.next-page').trigger('click')
    expect(renderer.drawn).toEqual([1, 2, 3, 4])
  })

  it('asks for the document only after pointing the renderer at its shipped worker, once per load', async () => {
    await open()
    expect(renderer.workerSrcAtOpen).toEqual([shippedWorker])
    expect(renderer.GlobalWorkerOptions.workerSrc).toBe(shippedWorker)
  })
})
