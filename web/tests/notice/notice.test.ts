import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus, { ElMessage } from 'element-plus'
import Notice from '@/views/Notice.vue'
import { formatNoticeTime, tagOf, TAG_TYPES, toNoticeItems } from '@/components/notice/items'
import { renderMarkdown } from '@/markdown'
import { tableChannel } from '../channel'

const NOTICES = [
  { title: '系统维护', content: '# 维护\n\n周六停机。', created_at: '2026-12-01T08:00:00', type: 'system' },
  { title: '课程更新', content: '- 第二课\n- `select`', created_at: '2026-12-05T12:30:00', type: 'course' },
  { title: '机构公告', content: '报名截止。', created_at: '2026-12-10T09:15:00', type: 'vendor' },
]

let wrapper: VueWrapper | null = null
let errors: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  // A message left on the screen would be taken for the next case's.
  ElMessage.closeAll()
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

async function show(answer: () => unknown, width = 1200) {
  vi.stubGlobal('innerWidth', width)
  const calls = tableChannel({ get_notices: answer })
  wrapper = mount(Notice, { global: { plugins: [ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, calls }
}

const desktop = () => wrapper!.find('.desktop-layout')
// The times as the engine writes them for "zh-CN", in the service's order.
const TIMES = ['2026/12/01 08:00:00', '2026/12/05 12:30:00', '2026/12/10 09:15:00']
const mobile = () => wrapper!.find('.mobile-layout')

describe('notice items', () => {
  it.each([
    ['system', '系统', 'danger'],
    ['course', '课程', 'success'],
    ['vendor', '商户', 'warning'],
    ['', '商户', 'warning'],
    ['System', '商户', 'warning'],
  ])('type %j is tagged %s (%s)', (type, label, tagType) => {
    expect(tagOf(type)).toBe(label)
    expect(TAG_TYPES[tagOf(type)]).toBe(tagType)
  })

  it('numbers the items from 1 in the service order and keeps their fields', () => {
    expect(toNoticeItems(NOTICES)).toEqual([
      { id: '1', title: '系统维护', timestamp: '2026-12-01T08:00:00', tag: '系统', content: NOTICES[0].content },
      { id: '2', title: '课程更新', timestamp: '2026-12-05T12:30:00', tag: '课程', content: NOTICES[1].content },
      { id: '3', title: '机构公告', timestamp: '2026-12-10T09:15:00', tag: '商户', content: NOTICES[2].content },
    ])
  })

  it.each([
    ['2026-12-01T08:05:09', '2026/12/01 08:05:09'],
    ['not a date', 'Invalid Date'],
  ])('writes the time %j as %j', (timestamp, shown) => {
    expect(formatNoticeTime(timestamp)).toBe(shown)
  })
})

describe('Markdown of a notice', () => {
  const code = (md: string) => {
    const box = document.createElement('div')
    box.innerHTML = renderMarkdown(md)
    return box.querySelector('pre > code')!
  }

  it('highlights a known language in it and keeps its class', () => {
    const el = code('```go\nfunc main() { return }\n```')
    expect(el.className).toBe('hljs language-go')
    expect(el.querySelector('.hljs-keyword')?.textContent).toBe('func')
  })

  it('highlights an unknown language as plain text but keeps the class with its word', () => {
    const el = code('```nosuchlang extra words\nfunc main() { return }\n```')
    expect(el.className).toBe('hljs language-nosuchlang')
    expect(el.querySelector('[class^="hljs-"]')).toBeNull()
    expect(el.textContent).toBe('func main() { return }\n')
  })

  it('gives a block without a mark no class', () => {
    const el = code('```\nfunc main() {}\n```')
    expect(el.hasAttribute('class')).toBe(false)
    expect(el.querySelector('[class^="hljs-"]')).toBeNull()
  })

  it('shows a notice the renderer refuses as plain text, and the screen goes on working', async () => {
    const deep = '>'.repeat(20_000) + ' <b>深</b>'
    await show(() => JSON.stringify([{ ...NOTICES[0], content: deep }, NOTICES[1]]))
    const content = desktop().find('.markdown-content')
    expect(content.find('.plain-text').text()).toBe(deep)
    expect(content.find('b').exists()).toBe(false)
    await desktop().findAll('.notice-item')[1].trigger('click')
    expect(desktop().find('.markdown-content li').exists()).toBe(true)
  })

  it('renders a hostile notice harmless', async () => {
    const hostile =
      'Hi <img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>\n\n' +
      '[click](javascript:window.__pwned=3) <a href="javascript:alert(1)">raw</a> ' +
      '<div onclick="alert(1)">d</div>\n\n```js\nlet a = 1\n```'
    await show(() => JSON.stringify([{ title: 't', content: hostile, created_at: '2026-01-01', type: 'system' }]))
    const detail = desktop().find('.markdown-content').element
    expect(detail.querySelector('script')).toBeNull()
    expect(detail.querySelector('img')?.hasAttribute('onerror')).toBe(false)
    expect(detail.querySelector('[onclick]')).toBeNull()
    for (const a of detail.querySelectorAll('a')) expect(a.getAttribute('href') ?? '').not.toMatch(/javascript:/i)
    // What is harmless survives: the text and the highlighting.
    expect(detail.textContent).toContain('click')
    expect(detail.querySelector('code.hljs.language-js .hljs-keyword')).not.toBeNull()
    expect((window as any).__pwned).toBeUndefined()
  })
})

describe('notices screen', () => {
  it('selects and shows the first notice at once on a wide window', async () => {
    const { calls } = await show(() => JSON.stringify(NOTICES))
    expect(calls.map((c) => [c.name, c.args])).toEqual([['get_notices', {}]])
    const items = desktop().findAll('.notice-item')
    expect(items.map((i) => i.find('.notice-title').text())).toEqual(['系统维护', '课程更新', '机构公告'])
    const tag = (i: (typeof items)[number]) => i.find('.el-tag')
    expect(items.map((i) => [tag(i).text(), ['danger', 'success', 'warning'].find((t) => tag(i).classes(`el-tag--${t}`))])).toEqual([
      ['系统', 'danger'],
      ['课程', 'success'],
      ['商户', 'warning'],
    ])
    expect(items.map((i) => i.find('.notice-time').text())).toEqual(TIMES)
    expect(items[0].classes()).toContain('is-active')
    expect(desktop().find('.markdown-content h1').text()).toBe('维护')
    expect(desktop().find('.notice-empty').exists()).toBe(false)
  })

  it.each([
    ['a failure text', () => 'Not logged in'],
    ['an empty list', () => '[]'],
    ['a JSON answer that is no list', () => '{"notices":[]}'],
    ['a refused call', () => { throw new Error('boom') }],
  ])('after %s shows only the empty state, without a message', async (_case, answer) => {
    const shown = (['error', 'warning', 'info', 'success'] as const).map((level) => vi.spyOn(ElMessage, level))
    await show(answer)
    for (const spy of shown) expect(spy).not.toHaveBeenCalled()
    expect(document.querySelector('.el-message')).toBeNull()
    expect(desktop().findAll('.notice-item')).toHaveLength(0)
    expect(desktop().find('.markdown-content').exists()).toBe(false)
    expect(desktop().find('.notice-empty').text()).toContain('请选择一条通知')
    if (_case !== 'an empty list') expect(errors).toHaveBeenCalledWith('Failed to fetch notices:', expect.anything())
  })

  it('on a narrow window shows the notice in place of the list and back again with the item marked', async () => {
    await show(() => JSON.stringify(NOTICES), 700)
    expect(mobile().find('.mobile-detail').exists()).toBe(false)
    await mobile().findAll('.notice-item')[1].trigger('click')
    expect(mobile().find('.mobile-list').exists()).toBe(false)
    expect(mobile().find('.mobile-detail-title').text()).toBe('课程更新')
    expect(mobile().find('.mobile-detail .notice-tag').text()).toBe('课程')
    expect(mobile().find('.mobile-detail .notice-time').text()).toBe(TIMES[1])
    expect(mobile().findAll('.mobile-detail .notice-time')).toHaveLength(1)
    expect(mobile().find('.mobile-detail .markdown-content li code').text()).toBe('select')
    await mobile().find('.back-to-list').trigger('click')
    const items = mobile().findAll('.notice-item')
    expect(items).toHaveLength(3)
    expect(items[1].classes()).toContain('is-active')
    // The wide layout shares the selection.
    expect(desktop().findAll('.notice-item')[1].classes()).toContain('is-active')
  })

  // The narrow layout is 768 px wide or less.
  it.each([
    [768, true],
    [769, false],
  ])('at %i px a choice shows the notice in place of the list: %s', async (width, inPlace) => {
    await show(() => JSON.stringify(NOTICES), width)
    await mobile().findAll('.notice-item')[2].trigger('click')
    expect(mobile().find('.mobile-detail').exists()).toBe(inPlace)
    expect(mobile().find('.mobile-list').exists()).toBe(!inPlace)
    expect(desktop().find('.markdown-content').text()).toBe('报名截止。')
  })

  it('on a wide window a choice changes the detail and keeps the list', async () => {
    await show(() => JSON.stringify(NOTICES))
    await desktop().findAll('.notice-item')[2].trigger('click')
    expect(desktop().find('.markdown-content').text()).toBe('报名截止。')
    expect(desktop().findAll('.notice-item')).toHaveLength(3)
    expect(mobile().find('.mobile-detail').exists()).toBe(false)
  })

  it('hands an absolute link to the default application and leaves the others, in both layouts', async () => {
    const content = '[下一章](chapter2.md) [课程](courses) [官网](https://go.dev/doc/)\n\n<form action="https://evil.example/c"><input type="password" name="pw"><button>确认</button></form>'
    const { calls } = await show(() => JSON.stringify([{ ...NOTICES[0], content }]), 700)
    await mobile().find('.notice-item').trigger('click')
    for (const area of [desktop(), mobile()]) {
      const links = area.findAll('.markdown-content a')
      expect(links.map((a) => a.attributes('href'))).toEqual(['chapter2.md', 'courses', 'https://go.dev/doc/'])
      expect(area.find('.markdown-content').find('form, input, button').exists()).toBe(false)
      for (const link of links) {
        const click = new MouseEvent('click', { bubbles: true, cancelable: true })
        link.element.dispatchEvent(click)
        expect(click.defaultPrevented).toBe(true)
      }
    }
    await flushPromises()
    const opened = calls.filter((c) => c.name === 'plugin:opener|open_url').map((c) => c.args)
    expect(opened).toEqual([{ url: 'https://go.dev/doc/' }, { url: 'https://go.dev/doc/' }])
  })

  it('follows an image map area and the middle button as a link, and no other button', async () => {
    const content =
      '<img src="x.png" usemap="#m" alt="map"><map name="m"><area shape="default" href="nothing-here.txt" alt="a">' +
      '<area shape="rect" coords="0,0,1,1" href="https://go.dev/doc/" alt="b"></map>'
    const { calls } = await show(() => JSON.stringify([{ ...NOTICES[0], content }]), 700)
    await mobile().find('.notice-item').trigger('click')
    for (const area of [desktop(), mobile()]) {
      const areas = area.findAll('.markdown-content area')
      expect(areas.map((a) => a.attributes('href'))).toEqual(['nothing-here.txt', 'https://go.dev/doc/'])
      for (const link of areas) {
        for (const [type, button] of [['click', 0], ['auxclick', 1], ['auxclick', 2]] as const) {
          const event = new MouseEvent(type, { bubbles: true, cancelable: true, button })
          link.element.dispatchEvent(event)
          expect(event.defaultPrevented, `${type} ${button}`).toBe(true)
        }
      }
    }
    await flushPromises()
    const opened = calls.filter((c) => c.name === 'plugin:opener|open_url').map((c) => c.args)
    expect(opened).toEqual(Array(4).fill({ url: 'https://go.dev/doc/' }))
  })
})
