import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reload, visit } from '../address'
import { mockChannel } from '../channel'

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.unstubAllGlobals())

type Fetch = (url: string) => Promise<Response>

async function open(query: Record<string, string>, fetcher: Fetch) {
  const fetched: string[] = []
  let release: () => void = () => {}
  const gate = new Promise<void>((resolve) => (release = resolve))
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url)
    await gate
    return fetcher(url)
  })
  // The viewer reads its query from the address, as after a reload.
  await visit({ path: '/markdown-viewer', query })
  const router = await reload()
  const wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router] } })
  await flushPromises()
  return { wrapper, fetched, release }
}

const URL_ = 'https://media.example/docs/a.md?sig=1&x=2'

describe('MarkdownViewer', () => {
  it('shows Loading... while it fetches the address unchanged, then the rendered document', async () => {
    const md = '# 练习\n\n```go\nfmt.Println("hi")\n```\n\n```nosuchlang\nplain <b>text</b>\n```\n'
    const { wrapper, fetched, release } = await open({ url: URL_, title: 't' }, async () => new Response(md))
    expect(wrapper.text()).toBe('Loading...')
    expect(fetched).toEqual([URL_])
    release()
    await flushPromises()
    const content = wrapper.find('.markdown-content')
    expect(content.find('h1').text()).toBe('练习')
    const blocks = content.findAll('pre code')
    expect(blocks[0].classes()).toEqual(['hljs', 'language-go'])
    expect(blocks[0].find('.hljs-string').text()).toBe('"hi"')
    // A language highlight.js does not know is shown as plain text: escaped, without markup.
    expect(blocks[1].classes()).toEqual(['hljs', 'language-nosuchlang'])
    expect(blocks[1].text()).toBe('plain <b>text</b>')
    expect(blocks[1].find('span').exists()).toBe(false)
  })

  it.each<[string, Fetch, string]>([
    ['a 404', async () => new Response('missing', { status: 404 }), 'Failed to fetch markdown content: 404'],
    ['a 500', async () => new Response('', { status: 500 }), 'Failed to fetch markdown content: 500'],
    ['a refused request', async () => Promise.reject(new TypeError('Load failed')), 'Load failed'],
    ['a failure without a message', async () => Promise.reject(new TypeError('')), 'Failed to fetch markdown content'],
    ['a failure that is an empty text', async () => Promise.reject(''), 'Failed to fetch markdown content'],
    ['a failure that is nothing', async () => Promise.reject(undefined), 'Failed to fetch markdown content'],
    ['a body that cannot be read', async () => ({ ok: true, status: 200, text: () => Promise.reject(new Error('')) }) as unknown as Response, 'Failed to fetch markdown content'],
    // Deeper than the lexer's stack reaches: refused before it is lexed.
    ['a document of 20 KB of quote markers', async () => new Response('>'.repeat(20000)), 'Markdown nested too deeply'],
    ['quotes nested too deeply under ordinary text', async () => new Response('# 标题\n\ntext\n\n' + '> '.repeat(1500) + 'x'), 'Markdown nested too deeply'],
    // Far deeper than any document: refused before it is lexed, in no time.
    ['a list nested 1000 deep', async () => new Response(Array.from({ length: 1000 }, (_, i) => '  '.repeat(i) + '- item').join('\n')), 'Markdown nested too deeply'],
    ['emphasis nested 1000 deep', async () => new Response('# 标题\n\n' + '*a '.repeat(1000) + 'x' + ' a*'.repeat(1000)), 'Markdown nested too deeply'],
  ])('shows %s as its error text', async (_case, fetcher, text) => {
    const { wrapper, release } = await open({ url: URL_ }, fetcher)
    release()
    await flushPromises()
    const error = wrapper.find('.markdown-error')
    expect(error.text()).toBe(text)
    expect(wrapper.find('.markdown-content').exists()).toBe(false)
  })

  it.each([[{}], [{ url: '' }]])('without an address fetches nothing: %j', async (query) => {
    const { wrapper, fetched } = await open(query, async () => new Response(''))
    expect(fetched).toEqual([])
    expect(wrapper.find('.markdown-error').text()).toBe('No URL provided')
  })

  it('shows a long document in parts, the page answering in between, then whole', async () => {
    const md = Array.from({ length: 4000 }, (_, i) => `第 ${i + 1} 段 *text*.`).join('\n\n')
    const { wrapper, release } = await open({ url: URL_ }, async () => new Response(md))
    release()
    await flushPromises()
    const content = wrapper.find('.markdown-content')
    expect(content.attributes('data-rendered')).toBe('partly')
    const first = content.findAll('p').length
    expect(first).toBeGreaterThan(0)
    expect(first).toBeLessThan(4000)
    await vi.waitFor(() => expect(content.attributes('data-rendered')).toBe('whole'), { timeout: 20000 })
    expect(content.findAll('p')).toHaveLength(4000)
    expect(content.find('p:last-child').text()).toBe('第 4000 段 text.')
  })

  it('inserts the document sanitised', async () => {
    const md = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>\n\n[go](javascript:window.pwned=3)'
    const { wrapper, release } = await open({ url: URL_ }, async () => new Response(md))
    release()
    await flushPromises()
    const html = wrapper.find('.markdown-content').html()
    expect(html).not.toMatch(/onerror|<script|javascript:/i)
  })

  it('resolves a relative link against the document and hands it, like an absolute one, to the default application', async () => {
    const calls = mockChannel()
    const md = '[下一章](chapter2.md) [上一级](../index) [官网](https://go.dev/doc/) [本机](file:///etc/passwd)'
    const { wrapper, release } = await open({ url: URL_ }, async () => new Response(md))
    release()
    await flushPromises()
    for (const link of wrapper.findAll('.markdown-content a')) {
      const click = new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true })
      link.element.dispatchEvent(click)
      expect(click.defaultPrevented).toBe(true)
    }
    await flushPromises()
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['plugin:opener|open_url', { url: 'https://media.example/docs/chapter2.md' }],
      ['plugin:opener|open_url', { url: 'https://media.example/index' }],
      ['plugin:opener|open_url', { url: 'https://go.dev/doc/' }],
    ])
  })

  it('follows an image map area like a link, the middle button like a click, and no other button', async () => {
    const calls = mockChannel()
    const md = '<img src="map.png" usemap="#m" alt="map"><map name="m"><area shape="default" href="chapter2.md" alt="a"></map>'
    const { wrapper, release } = await open({ url: URL_ }, async () => new Response(md))
    release()
    await flushPromises()
    const area = wrapper.find('.markdown-content area').element
    for (const [type, button] of [['click', 0], ['auxclick', 1], ['auxclick', 2]] as const) {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button })
      area.dispatchEvent(event)
      expect(event.defaultPrevented, `${type} ${button}`).toBe(true)
    }
    await flushPromises()
    expect(calls.map((c) => [c.name, c.args])).toEqual(
      Array(2).fill(['plugin:opener|open_url', { url: 'https://media.example/docs/chapter2.md' }]),
    )
  })
})
