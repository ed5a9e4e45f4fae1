import { afterEach, describe, expect, it, vi } from 'vitest'
import { installGlobalListeners } from '@/boot/boot'
import { renderMountFailure } from '@/boot/mountFailure'

vi.mock('@/App.vue', () => ({ default: {} }))

afterEach(() => document.body.replaceChildren())

const HOSTILE = '<img src=x onerror="window.__hit=1"><b>bold</b>'

describe('mount-failure page', () => {
  it('shows message and stack as text, never as markup', () => {
    document.body.innerHTML = '<div id="app"><p>previous screen</p></div>'
    const error = new Error(HOSTILE)
    error.stack = `Error: ${HOSTILE}\n    at <script>alert(1)</script>`
    renderMountFailure(error)
    const app = document.getElementById('app')!
    expect(app.querySelector('img, b:not(strong), script')).toBeNull()
    expect(app.textContent).toContain(HOSTILE)
    expect(app.textContent).toContain('<script>alert(1)</script>')
    expect(app.textContent).not.toContain('previous screen')
    const texts = [...app.querySelectorAll('h2, p')].map((e) => e.textContent)
    expect(texts).toEqual([
      '应用加载失败',
      `错误信息: ${HOSTILE}`,
      `错误详情: ${error.stack}`,
      '请检查控制台获取更多信息',
    ])
    expect([...app.querySelectorAll('strong')].map((e) => e.textContent)).toEqual(['错误信息:', '错误详情:'])
  })

  it.each<[string, unknown, string, string]>([
    ['a thrown text', 'broken <i>', 'broken <i>', '无堆栈信息'],
    ['an error without a message', Object.assign(new Error(''), { stack: '' }), 'Error', '无堆栈信息'],
    ['null', null, 'null', '无堆栈信息'],
  ])('describes %s', (_case, thrown, message, stack) => {
    document.body.innerHTML = '<div id="app"></div>'
    renderMountFailure(thrown)
    const [, info, details] = [...document.querySelectorAll('#app h2, #app p')]
    expect(info.textContent).toBe(`错误信息: ${message}`)
    expect(details.textContent).toBe(`错误详情: ${stack}`)
    expect(document.querySelector('#app i')).toBeNull()
  })

  it('replaces the whole body when the mount point is missing', () => {
    document.body.innerHTML = '<main>left over</main>'
    renderMountFailure(new Error('x'))
    expect(document.body.children).toHaveLength(1)
    expect(document.body.textContent).toContain('应用加载失败')
  })
})

describe('global listeners', () => {
  it('log uncaught errors and rejections, and only log', () => {
    const target = new EventTarget() as unknown as Window
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    installGlobalListeners(target)
    const boom = new Error('boom')
    target.dispatchEvent(new ErrorEvent('error', { error: boom }))
    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown }
    rejection.reason = 'nope'
    target.dispatchEvent(rejection)
    expect(error.mock.calls).toEqual([
      ['Global error:', boom],
      ['Unhandled promise rejection:', 'nope'],
    ])
  })
})
