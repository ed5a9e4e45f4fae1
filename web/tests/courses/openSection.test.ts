import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'

vi.mock('element-plus', () => ({ ElMessage: { error: vi.fn() } }))

import { ElMessage } from 'element-plus'
import { handleSectionClick } from '@/components/courses/openSection'
import type { ResourceItem } from '@/api'
import { tableChannel } from '../channel'
import { COURSES, PLAYLIST } from './catalogue'

const toast = vi.mocked(ElMessage.error)
const Empty = { render: () => null }
let router: Router

beforeEach(async () => {
  toast.mockClear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/course/:id', '/player', '/pdf-viewer', '/markdown-viewer', '/zip-download'].map((path) => ({ path, component: Empty })),
  })
  await router.push('/course/c1')
})
afterEach(() => vi.unstubAllGlobals())

const bySection = (id: string) => PLAYLIST.find((s) => s.section_id === id)!
const resource = (over: Partial<ResourceItem>): ResourceItem => ({
  hash: 'h-1', size: 1572864, res_type: 'm3u8', url: 'https://media.example/a', token: 'tok', ...over,
})

function serve(res: ResourceItem | string, surface: unknown = null) {
  return tableChannel({
    get_section_res: () => (typeof res === 'string' ? res : JSON.stringify(res)),
    get_surface_m3u8: () => (typeof surface === 'string' ? surface : JSON.stringify(surface)),
  })
}

// jsdom's Blob has no text(); its FileReader reads one.
function readBlob(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result as string)
    reader.onerror = () => reject(reader.error)
    reader.readAsText(blob)
  })
}

const at = () => ({ path: router.currentRoute.value.path, query: router.currentRoute.value.query })

describe('handleSectionClick', () => {
  it.each([
    [
      'a video goes to the player with the resource address and token',
      's1', resource({ url: 'https://media.example/v.m3u8?sig=1' }),
      { path: '/player', query: { url: 'https://media.example/v.m3u8?sig=1', title: '安装', hash: 'h-1', token: 'tok', section_id: 's1', course_id: 'c1' } },
    ],
    [
      'a zip goes to the card with the byte count and the course name',
      's4', resource({ res_type: 'zip', url: 'https://media.example/x.zip' }),
      {
        path: '/zip-download',
        query: { url: 'https://media.example/x.zip', title: '示例', hash: 'h-1', size: '1572864', res_type: 'zip', token: 'tok', course_name: 'Go 语言入门', section_name: '示例' },
      },
    ],
    [
      'markdown goes to its viewer with the address unchanged',
      's5', resource({ res_type: 'pdf', url: 'https://media.example/d.md?a=1&b=2' }),
      { path: '/markdown-viewer', query: { url: 'https://media.example/d.md?a=1&b=2', title: '练习' } },
    ],
  ])('%s', async (_case, id, res, expected) => {
    serve(res)
    await handleSectionClick(bySection(id), COURSES[0], router)
    expect(at()).toEqual(expected)
    expect(toast).not.toHaveBeenCalled()
  })

  it('a pdf address with a query of several parameters arrives intact after one decoding', async () => {
    const url = 'https://media.example/a b/文档.pdf?x=1&y=a%2Fb&z=%25#p'
    serve(resource({ res_type: 'pdf', url }))
    await handleSectionClick(bySection('s3'), COURSES[0], router)
    const { path, query } = at()
    expect(path).toBe('/pdf-viewer')
    expect(Object.keys(query)).toEqual(['url', 'title'])
    expect(query.title).toBe('讲义')
    expect(decodeURIComponent(query.url as string)).toBe(url)
  })

  it('a surface_m3u8 video goes to the player with the playlist text as an object address', async () => {
    const created: Blob[] = []
    vi.stubGlobal('URL', Object.assign(class extends URL {}, {
      createObjectURL: (blob: Blob) => (created.push(blob), 'blob:app://localhost/1'),
      revokeObjectURL: () => {},
    }))
    const calls = serve(resource({ res_type: 'surface_m3u8', url: '', token: 'res-token' }), {
      m3u8_content: '#EXTM3U\n#EXT-X-ENDLIST\n', token: 'surface-token', segment_count: 0,
    })
    await handleSectionClick(bySection('s1'), COURSES[0], router)
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['get_section_res', { sectionId: 's1' }],
      ['get_surface_m3u8', { sectionId: 's1' }],
    ])
    expect(at()).toEqual({
      path: '/player',
      query: { url: 'blob:app://localhost/1', title: '安装', hash: 'h-1', token: 'surface-token', section_id: 's1', course_id: 'c1' },
    })
    expect(created).toHaveLength(1)
    expect(created[0].type).toBe('application/x-mpegurl')
    expect(await readBlob(created[0])).toBe('#EXTM3U\n#EXT-X-ENDLIST\n')
  })

  // The core rejects the call with its text; an answer that is no JSON is shown by the wrapper.
  it.each<[string, () => unknown]>([
    ['a rejected call', () => { throw new Error('该小节没有播放列表') }],
    ['an answer that is no record', () => '该小节没有播放列表'],
  ])('a failing playlist text (%s) leaves the user on the course page with one toast of its text', async (_case, answer) => {
    const calls = tableChannel({
      get_section_res: () => JSON.stringify(resource({ res_type: 'surface_m3u8' })),
      get_surface_m3u8: answer,
    })
    await handleSectionClick(bySection('s1'), COURSES[0], router)
    expect(calls.map((c) => c.name)).toEqual(['get_section_res', 'get_surface_m3u8'])
    expect(at().path).toBe('/course/c1')
    expect(toast.mock.calls).toEqual([['该小节没有播放列表']])
  })

  it('a failing resource shows its text, then asks to try again', async () => {
    serve('资源不存在')
    await handleSectionClick(bySection('s3'), COURSES[0], router)
    expect(at().path).toBe('/course/c1')
    expect(toast.mock.calls).toEqual([['资源不存在'], ['获取资源失败，请重试']])
  })

  it.each(['video', 'pdf', 'zip', 'markdown', 'surface_m3u8'])(
    'an unknown section type is not supported whatever the resource kind (%s)',
    async (res_type) => {
      serve(resource({ res_type }))
      await handleSectionClick(bySection('s6'), COURSES[0], router)
      expect(at().path).toBe('/course/c1')
      expect(toast.mock.calls).toEqual([['不支持的内容类型']])
    },
  )

  it('logs a thrown failure without a toast', async () => {
    tableChannel({})
    await expect(handleSectionClick(bySection('s3'), COURSES[0], router)).resolves.toBeUndefined()
    expect(console.error).toHaveBeenCalledWith('Failed to get section resource:', 'not allowed: get_section_res')
    expect(toast).not.toHaveBeenCalled()
  })
})
