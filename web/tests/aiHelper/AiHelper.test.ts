import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createPinia, setActivePinia } from 'pinia'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'

vi.mock('element-plus', async (original) => ({
  ...(await original<typeof import('element-plus')>()),
  ElMessage: { error: vi.fn(), warning: vi.fn() },
  ElMessageBox: { confirm: vi.fn() },
}))

// The renderer as it is, with its calls counted.
vi.mock('@/markdown', async (original) => {
  const markdown = await original<typeof import('@/markdown')>()
  return { ...markdown, renderMarkdownOrText: vi.fn(markdown.renderMarkdownOrText) }
})

import { ElMessage, ElMessageBox } from 'element-plus'
import { renderMarkdownOrText } from '@/markdown'
import AiHelper from '@/components/AiHelper.vue'
import { useCourseStore } from '@/stores/course'
import { mockChannel, type ChannelCall } from '../channel'
import { PLAYLIST } from '../courses/catalogue'

const GREETING = '你好！我是 AI 助手，可以帮你解答关于课程内容的问题。你现在正在观看的是：'

// Long enough for a loaded machine: each case mounts the panel with the UI kit.
vi.setConfig({ testTimeout: 30000 })

type Piece = Uint8Array | null | 'broken'

// The chat endpoint as the core's http module passes it on: the test feeds the answer's pieces.
class Chat {
  status = 200
  private pieces: Piece[] = []
  private waiting: ((piece: Piece) => void) | null = null
  send(piece: string | Uint8Array) {
    this.deliver(typeof piece === 'string' ? new TextEncoder().encode(piece) : piece)
  }
  end() {
    this.deliver(null)
  }
  /** The transfer breaks in the core. */
  break() {
    this.deliver('broken')
  }
  private deliver(piece: Piece) {
    if (this.waiting) {
      const w = this.waiting
      this.waiting = null
      w(piece)
    } else this.pieces.push(piece)
  }
  next(): Promise<Piece> {
    if (this.pieces.length) return Promise.resolve(this.pieces.shift()!)
    return new Promise((resolve) => (this.waiting = resolve))
  }
}

let wrapper: VueWrapper | null = null
let router: Router
let calls: ChannelCall[] = []
let stored: Record<string, unknown> = {}
let chat: Chat
let endpoint = ''
let resources: Record<string, unknown> = {}

beforeEach(() => {
  vi.stubEnv('VITE_TOVIK_MAIN_API_HOST', 'api.tovik.example')
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.mocked(ElMessage.error).mockClear()
  vi.mocked(ElMessage.warning).mockClear()
  vi.mocked(ElMessageBox.confirm).mockReset()
  stored = {}
  endpoint = ''
  resources = {}
  chat = new Chat()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.unstubAllEnvs()
})

async function open(props: Record<string, unknown> = {}) {
  calls = mockChannel(async (call) => {
    const args = call.args as Record<string, any>
    switch (call.name) {
      case 'plugin:store|load':
        return { json: 1 }
      case 'plugin:store|get':
        return { json: args.key in stored ? [stored[args.key], true] : [null, false] }
      case 'plugin:store|set':
        stored[args.key] = args.value
        return { json: null }
      case 'plugin:store|delete':
        delete stored[args.key]
        return { json: true }
      case 'get_user_token':
        return { json: 'ut-secret' }
      case 'get_kvcache':
        return { json: args.key === 'endpoint' ? endpoint : '' }
      case 'get_playlist':
        return { json: JSON.stringify({ courses: [], playlist: PLAYLIST }) }
      case 'get_section_res':
        return { json: JSON.stringify(resources[args.sectionId] ?? null) }
      case 'plugin:http|fetch':
        return { json: 7 }
      case 'plugin:http|fetch_send':
        return { json: { status: chat.status, statusText: '', url: '', headers: [], rid: 8 } }
      case 'plugin:http|fetch_read_body': {
        const piece = await chat.next()
        if (piece === 'broken') return { json: 'connection reset', status: 400 }
        return { bytes: piece ?? new Uint8Array() }
      }
      case 'plugin:http|fetch_cancel':
        return { json: null }
      default:
        return { json: `not allowed: ${call.name}`, status: 400 }
    }
  })
  setActivePinia(createPinia())
  useCourseStore().playlist = [...PLAYLIST]
  router = createRouter({
    history: createMemoryHistory(),
    routes: ['/player', '/courses'].map((path) => ({ path, component: { render: () => null } })),
  })
  await router.push('/player')
  wrapper = mount(AiHelper, {
    props: { videoTitle: '安装', isOpen: true, currentVideoSectionId: 's1', currentVideoCourseId: 'c1', ...props },
    global: { plugins: [router, ElementPlus], components: ElementPlusIcons },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const texts = () => wrapper!.findAll('.ai-message:not(.typing-row) .message-text').map((m) => m.text())
const named = (name: string) => calls.filter((c) => c.name === name)
const storedTexts = () => (stored.messages as { text: string }[] | undefined)?.map((m) => m.text)
const generating = () => wrapper!.find('.typing-row').exists()

async function ask(question: string) {
  await wrapper!.find('textarea').setValue(question)
  await wrapper!.find('textarea').trigger('keydown', { key: 'Enter', code: 'Enter' })
  await flushPromises()
}

async function flushUntil(condition: () => boolean) {
  for (let i = 0; i < 50 && !condition(); i++) await flushPromises()
  expect(condition()).toBe(true)
}

describe('asking', () => {
  it('sends the request with its headers, key orders and token, and joins a character split across pieces', async () => {
    await open({
      currentTime: 12,
      outlineData: [{ start: '00:10', title: '开始' }],
      subtitleData: [{ start: 11, end: 13, text: '你好' }],
    })
    await ask('  什么是 Go？  ')
    const [fetch] = named('plugin:http|fetch')
    const args = fetch.args as { method: string; url: string; headers: [string, string][]; body: number[] }
    expect(args.method).toBe('POST')
    expect(args.url).toBe('https://api.tovik.example/ai/chat-stream')
    expect(Object.fromEntries(args.headers)).toEqual({
      'content-type': 'application/json',
      accept: 'text/event-stream',
      'x-requested-with': 'XMLHttpRequest',
      authorization: 'ut-secret',
    })
    const body = JSON.parse(new TextDecoder().decode(new Uint8Array(args.body)))
    expect(Object.keys(body)).toEqual(['section_ids', 'course_ids', 'messages', 'context'])
    expect(body.section_ids).toEqual(['s1', 's3', 's4', 's5', 's6'])
    expect(body.course_ids).toEqual(['c1'])
    expect(body.messages).toEqual([{ role: 'user', content: '什么是 Go？' }])
    expect(Object.keys(body.context)).toEqual(['videoTitle', 'currentTime', 'currentChapter', 'nextChapter', 'currentSubtitles', 'contextSubtitles'])
    expect(body.context).toMatchObject({ videoTitle: '安装', currentTime: '0:00:12', currentChapter: '开始', nextChapter: null, currentSubtitles: ['你好'] })

    // The token is sent, never stored.
    expect(JSON.stringify(stored)).not.toContain('ut-secret')

    const bytes = new TextEncoder().encode('并发**很**简单')
    chat.send(bytes.slice(0, 4)) // "并" and one byte of "发"
    await flushUntil(() => texts()[2] === '并')
    chat.send(bytes.slice(4))
    await flushUntil(() => texts()[2] === '并发很简单')
    expect(wrapper!.find('.assistant-message:nth-child(3) strong').text()).toBe('很')
    expect(storedTexts()).toEqual([expect.stringContaining(GREETING), '什么是 Go？', '并发**很**简单'])
    expect(generating()).toBe(true)
    chat.end()
    await flushUntil(() => !generating())
    expect(wrapper!.find('textarea').element.value).toBe('')
  })

  it.each([
    { name: 'a refusal status', status: 500 },
    { name: 'a broken stream', status: 200 },
  ])('$name shows the failure texts', async ({ status }) => {
    chat.status = status
    await open()
    await ask('问题')
    if (status === 200) {
      chat.send('一半')
      await flushUntil(() => texts()[2] === '一半')
      chat.break()
    }
    await flushUntil(() => vi.mocked(ElMessage.error).mock.calls.length > 0)
    expect(ElMessage.error).toHaveBeenCalledWith('获取回复失败，当前课程不支持 AI 功能')
    await flushUntil(() => !generating())
    expect(texts()[2]).toBe('抱歉，获取回复时出错，请重试。')
    // The core holds the transfer until it is read to its end or cancelled: a refused answer is
    // cancelled, a broken one has ended there already.
    expect(named('plugin:http|fetch_cancel')).toHaveLength(status === 200 ? 0 : 1)
  })

  it('a video outside the catalogue keeps the question without a reply', async () => {
    await open({ currentVideoSectionId: 's-unknown' })
    await ask('问题')
    expect(ElMessage.error).toHaveBeenCalledWith('当前视频不属于任何课程')
    expect(texts()).toEqual([expect.stringContaining(GREETING), '问题'])
    expect(named('plugin:http|fetch')).toEqual([])
  })

  it('sends to the stored access point', async () => {
    endpoint = 'ep2'
    await open()
    await ask('问题')
    expect((named('plugin:http|fetch')[0].args as { url: string }).url).toBe('https://ep2.tovik.example/ai/chat-stream')
  })

  it('refuses the eleventh question, counting the questions kept from an earlier run', async () => {
    stored.messages = [
      { isUser: false, text: GREETING + '旧视频', timestamp: '2026-01-01T00:00:00.000Z' },
      ...Array.from({ length: 9 }, (_, i) => ({ isUser: true, text: `旧问题${i}`, timestamp: '2026-01-01T00:00:00.000Z' })),
    ]
    await open()
    expect(texts()[0]).toBe(GREETING + '旧视频')
    await ask('第十个')
    chat.end()
    await flushUntil(() => !generating())
    await ask('第十一个')
    expect(ElMessage.warning).toHaveBeenCalledWith('已经达到最大对话轮数，请开新聊天')
    expect(texts().filter((t) => t === '第十一个')).toEqual([])
    expect(named('plugin:http|fetch')).toHaveLength(1)
  })

  it('sends nothing for a blank question, and the send button is disabled for it', async () => {
    await open()
    await ask('   \n ')
    expect(named('plugin:http|fetch')).toEqual([])
    expect(wrapper!.find('.ai-send-button').attributes('disabled')).toBeDefined()
  })
})

describe('stopping and reset', () => {
  it.each([
    { name: 'before the first piece', pieces: [], after: undefined },
    { name: 'after the first piece', pieces: ['第一段'], after: '第一段\n*回复已手动终止*' },
  ])('a stop $name', async ({ pieces, after }) => {
    await open()
    await ask('问题')
    for (const p of pieces) chat.send(p)
    if (pieces.length) await flushUntil(() => texts()[2] === pieces.join(''))
    // The send button is the stop button while a reply is generated.
    await wrapper!.find('.ai-send-button').trigger('click')
    await flushPromises()
    expect(generating()).toBe(false)
    expect(named('plugin:http|fetch_cancel')).toHaveLength(1)
    expect(storedTexts()?.[2]).toBe(after)
    expect(storedTexts()).toHaveLength(after === undefined ? 2 : 3)
    expect(ElMessage.error).not.toHaveBeenCalled()
    // A piece that was still on its way is not added after the stop.
    chat.send('迟到')
    await flushPromises()
    expect(texts().join('')).not.toContain('迟到')
  })

  it('a send while generating stops the reply', async () => {
    await open()
    await ask('问题')
    chat.send('部分')
    await flushUntil(() => texts()[2] === '部分')
    await ask('另一个')
    expect(texts()[2]).toBe('部分\n回复已手动终止')
    expect(texts()).toHaveLength(3)
    expect(named('plugin:http|fetch')).toHaveLength(1)
  })

  it('a reset while generating leaves the greeting alone, and deletes the stored conversation', async () => {
    await open({ videoTitle: '第二课' })
    await ask('问题')
    chat.send('部分')
    await flushUntil(() => texts()[2] === '部分')
    await wrapper!.find('.ai-reset-button').trigger('click')
    await flushPromises()
    chat.end()
    await flushPromises()
    expect(texts()).toEqual([GREETING + '第二课'])
    expect(named('plugin:http|fetch_cancel')).toHaveLength(1)
    expect('messages' in stored).toBe(false)
    expect(generating()).toBe(false)
  })
})

describe('keys', () => {
  it('Shift+Enter appends a line break at the end; the player never sees Space or the arrows', async () => {
    await open()
    const area = wrapper!.find('textarea')
    await area.setValue('第一行')
    ;(area.element as HTMLTextAreaElement).setSelectionRange(1, 1)
    const shiftEnter = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', shiftKey: true, cancelable: true, bubbles: true })
    area.element.dispatchEvent(shiftEnter)
    await flushPromises()
    expect((area.element as HTMLTextAreaElement).value).toBe('第一行\n')
    expect(shiftEnter.defaultPrevented).toBe(true)
    expect(named('plugin:http|fetch')).toEqual([])

    const reached: string[] = []
    const player = (e: KeyboardEvent) => reached.push(e.code)
    window.addEventListener('keydown', player)
    for (const code of ['Space', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'KeyA']) {
      const e = new KeyboardEvent('keydown', { code, key: code === 'Space' ? ' ' : code, bubbles: true, cancelable: true })
      area.element.dispatchEvent(e)
      expect(e.defaultPrevented).toBe(false)
    }
    window.removeEventListener('keydown', player)
    expect(reached).toEqual(['KeyA'])
  })
})

describe('answers', () => {
  const answer = '看 [这里](s1!12.5!x) 或 [那里](s2!30)，[普通](https://example.com)\n\n<img src=x onerror="window.__hit=1"><script>window.__hit=2</script>\n\n'

  async function answered() {
    await open()
    await ask('问题')
    chat.send(answer)
    chat.end()
    await flushUntil(() => !generating())
    return wrapper!.find('.ai-message:nth-child(3) .message-text')
  }

  it('renders harmlessly while "!" links stay chips', async () => {
    const reply = await answered()
    expect(reply.html()).not.toContain('onerror')
    expect(reply.find('script').exists()).toBe(false)
    const chips = reply.findAll('a.detail-link')
    expect(chips.map((a) => a.attributes())).toEqual([
      { href: 's1!12.5!x', class: 'detail-link' },
      { href: 's2!30', class: 'detail-link' },
    ])
    expect(reply.find('a:not(.detail-link)').attributes('href')).toBe('https://example.com')
    expect((window as { __hit?: number }).__hit).toBeUndefined()
  })

  it('a link to the same video seeks; an ordinary link does nothing', async () => {
    const reply = await answered()
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    reply.findAll('a')[2].element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    const held = new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true, shiftKey: true })
    reply.findAll('a')[2].element.dispatchEvent(held)
    expect(held.defaultPrevented).toBe(true)
    await flushPromises()
    expect(named('plugin:opener|open_url')).toEqual([])
    expect(wrapper!.emitted('seek')).toBeUndefined()
    await reply.find('a.detail-link').trigger('click')
    expect(wrapper!.emitted('seek')).toEqual([[12.5]])
    expect(ElMessageBox.confirm).not.toHaveBeenCalled()
  })

  it('the middle button does what a click does and no more; other buttons do nothing', async () => {
    const reply = await answered()
    for (const [target, button] of [
      [reply.findAll('a')[2], 1],
      [reply.find('a.detail-link'), 2],
      [reply.find('a.detail-link'), 1],
    ] as const) {
      const event = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button })
      target.element.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(true)
    }
    await flushPromises()
    expect(named('plugin:opener|open_url')).toEqual([])
    expect(wrapper!.emitted('seek')).toEqual([[12.5]])
  })

  it.each([
    { name: 'confirmed', confirm: true, resource: { hash: 'h2', size: 1, res_type: 'm3u8', url: 'https://m/2.m3u8', token: 't2' } },
    { name: 'cancelled', confirm: false, resource: null },
    { name: 'confirmed without a resource', confirm: true, resource: null },
  ])('a link to another video, $name', async ({ confirm, resource }) => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    try {
      const reply = await answered()
      if (resource) resources.s2 = resource
      vi.mocked(ElMessageBox.confirm).mockImplementation(() => (confirm ? Promise.resolve('confirm') : Promise.reject('cancel')) as never)
      await reply.findAll('a.detail-link')[1].trigger('click')
      await flushPromises()
      expect(ElMessageBox.confirm).toHaveBeenCalledWith('您想跳转到另一个视频的 0:00:30 时间点吗？', '切换视频', expect.objectContaining({ confirmButtonText: '确定', cancelButtonText: '取消', type: 'info' }))
      if (confirm && resource) {
        expect(router.currentRoute.value.path).toBe('/courses')
        await vi.advanceTimersByTimeAsync(10)
        await flushPromises()
        expect(router.currentRoute.value.path).toBe('/player')
        expect(router.currentRoute.value.query).toEqual({
          url: 'https://m/2.m3u8', title: '借用', hash: 'h2', token: 't2', section_id: 's2', course_id: 'c2', start_time: '30',
        })
      } else {
        expect(router.currentRoute.value.path).toBe('/player')
        if (confirm) expect(ElMessage.error).toHaveBeenCalledWith('无法加载视频资源，请稍后再试')
      }
      expect(wrapper!.emitted('seek')).toBeUndefined()
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('drawing the conversation', () => {
  const at = '2026-01-01T00:00:00.000Z'
  const deepList = Array.from({ length: 400 }, (_, i) => '  '.repeat(i) + '- item').join('\n')

  it('parses each message once: typing in the text area parses none again, a new piece of the answer only the answer', async () => {
    stored.messages = [
      { isUser: false, text: GREETING + '旧视频', timestamp: at },
      { isUser: true, text: '旧问题', timestamp: at },
      { isUser: false, text: '**旧**回答\n\n- 一\n- 二', timestamp: at },
    ]
    await open()
    const parses = () => vi.mocked(renderMarkdownOrText).mock.calls.map(([text]) => text)
    vi.mocked(renderMarkdownOrText).mockClear()
    const area = wrapper!.find('.ai-textarea textarea')
    for (const typed of ['问', '问题']) {
      await area.setValue(typed)
      await flushPromises()
    }
    // The panel was drawn again: the send button follows what is typed.
    expect(wrapper!.find('.ai-send-button').attributes('disabled')).toBeUndefined()
    expect(parses()).toEqual([])
    await area.trigger('keydown', { key: 'Enter', code: 'Enter' })
    await flushUntil(() => generating())
    chat.send('新')
    await flushUntil(() => texts().includes('新'))
    chat.send('回答')
    chat.end()
    await flushUntil(() => !generating())
    expect(texts().at(-1)).toBe('新回答')
    // The question once, then the answer once for each text it had.
    expect(new Set(parses())).toEqual(new Set(['问题', '', '新', '新回答']))
    expect(parses().filter((text) => text === '问题')).toHaveLength(1)
    expect(parses().filter((text) => text === '旧问题' || text.startsWith('**旧**'))).toEqual([])
  })

  it('shows a stored answer nested far too deeply as plain text, and parses it once', async () => {
    stored.messages = [
      { isUser: false, text: GREETING + '旧视频', timestamp: at },
      { isUser: true, text: '旧问题', timestamp: at },
      { isUser: false, text: deepList, timestamp: at },
    ]
    await open()
    const answer = wrapper!.findAll('.ai-message .message-text')[2]
    expect(answer.find('.plain-text').exists()).toBe(true)
    expect(answer.find('ul').exists()).toBe(false)
    vi.mocked(renderMarkdownOrText).mockClear()
    await wrapper!.find('.ai-textarea textarea').setValue('问')
    await flushPromises()
    expect(renderMarkdownOrText).not.toHaveBeenCalled()
  })
})
