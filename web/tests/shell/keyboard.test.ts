// The page with the keyboard: which elements are Tab stops and in which order, what Enter and
// Space do on them, and where the focus goes when a screen opens. The whole shell is mounted
// with the UI kit's real menu, cards and lists; the command channel answers from a table.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import ElementPlus from 'element-plus'
import { createPinia } from 'pinia'
import { nextTick, ref } from 'vue'
import App from '@/App.vue'
import { routes } from '@/router'
import { activatesTarget, vActivate } from '@/composables/useKeyboardActivation'
import { tableChannel, type ChannelCall } from '../channel'
import { CATALOGUE_TEXT } from '../courses/catalogue'

const NOTICES = [
  { title: '系统维护', content: '# 维护', created_at: '2026-12-01T08:00:00', type: 'system' },
  { title: '课程更新', content: '# 更新', created_at: '2026-12-05T12:30:00', type: 'course' },
]

let wrapper: VueWrapper | null = null
let calls: ChannelCall[] = []
let maximized = false
let stored: Record<string, string> = {}
let catalogue: () => unknown

beforeEach(() => {
  maximized = false
  stored = {}
  catalogue = () => CATALOGUE_TEXT
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

async function start(path: string, width = 1200): Promise<Router> {
  vi.stubGlobal('innerWidth', width)
  calls = tableChannel({
    get_kvcache: ({ key }) => stored[key] ?? '',
    set_kvcache: () => null,
    'plugin:os|platform': () => 'linux',
    'plugin:window|is_maximized': () => maximized,
    'plugin:window|maximize': () => ((maximized = true), null),
    'plugin:window|unmaximize': () => ((maximized = false), null),
    'plugin:window|minimize': () => null,
    'plugin:window|close': () => null,
    get_playlist: () => catalogue(),
    get_notices: () => JSON.stringify(NOTICES),
    get_device_id: () => 'device-1',
    'plugin:store|load': () => 1,
    'plugin:store|get': () => [null, false],
  })
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  wrapper = mount(App, { global: { plugins: [router, ElementPlus, createPinia()] }, attachTo: document.body })
  await flushPromises()
  return router
}

/** A name for an element, as the cases speak of it. */
function nameOf(e: Element | null): string {
  if (!e || e === document.body) return 'nothing'
  const fixed: [string, string][] = [
    ['.back-button', 'back'],
    ['.minimize-button', 'minimize'],
    ['.maximize-button', 'maximize'],
    ['.close-button', 'close'],
    ['.menu-toggle', 'menu toggle'],
    ['main.main-area', 'content'],
    ['.settings-card', 'settings'],
    ['.username-input input', 'user name'],
    ['.password-input input', 'password'],
  ]
  for (const [selector, name] of fixed) if (e.matches(selector)) return name
  const named: [string, string, string | null][] = [
    ['.side-menu .el-menu-item', 'menu', null],
    ['.course-card', 'card', '.course-name'],
    ['.section-item', 'section', '.section-name'],
    ['.notice-item', 'notice', '.notice-title'],
  ]
  for (const [selector, kind, part] of named)
    if (e.matches(selector)) return `${kind} ${(part ? e.querySelector(part) : e)?.textContent?.trim()}`
  return e.localName + (e.className ? '.' + String(e.className).split(' ').join('.') : '')
}

/** The elements Tab reaches, in its order (every stop here has tabindex 0: document order). */
function tabStops(root: ParentNode = document): string[] {
  return [...root.querySelectorAll<HTMLElement>('*')]
    .filter((e) => e.tabIndex >= 0 && !e.hasAttribute('disabled'))
    .map(nameOf)
}

function find(name: string): HTMLElement {
  const e = [...document.querySelectorAll<HTMLElement>('*')].find((el) => nameOf(el) === name)
  if (!e) throw new Error(`no ${name} on the screen`)
  return e
}

/** A key pressed on the focused element, as the engine dispatches it. */
function press(target: Element, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const code = key === ' ' ? 'Space' : key
  const event = new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

const focused = () => nameOf(document.activeElement)
const windowCalls = () => calls.map((c) => c.name).filter((n) => n.startsWith('plugin:window|'))

describe('Tab stops', () => {
  it('are the title bar, the side menu and the course cards, in reading order', async () => {
    await start('/courses')
    expect(tabStops()).toEqual([
      'back',
      'minimize',
      'maximize',
      'close',
      'menu toggle',
      'menu 课程',
      'menu 通知',
      'menu 设置',
      'card Go 语言入门',
      'card Rust',
      'card Numbers',
    ])
    for (const stop of ['back', 'close', 'menu toggle']) expect(find(stop).getAttribute('role')).toBe('button')
    expect(find('card Rust').getAttribute('role')).toBe('link')
    // The UI kit's own menu item keeps its role.
    expect(find('menu 通知').getAttribute('role')).toBe('menuitem')
  })

  it('stay Tab stops when the side menu is narrowed and widened again', async () => {
    await start('/courses')
    for (const width of ['narrow', 'wide']) {
      press(find('menu toggle'), 'Enter')
      await flushPromises()
      expect(wrapper!.find('.side-menu').classes('collapsed')).toBe(width === 'narrow')
      // Narrow, the entries show their icons only.
      const entries = wrapper!.findAll('.side-menu .el-menu-item').map((e) => e.element as HTMLElement)
      expect(entries.map((e) => [e.tabIndex, e.getAttribute('role')])).toEqual(Array(3).fill([0, 'menuitem']))
      expect(tabStops().slice(4, 8)).toEqual(['menu toggle', ...entries.map(nameOf)])
    }
  })

  it('are the sections on the course page, and the notices on the notices screen', async () => {
    const router = await start('/course/c1')
    expect(tabStops().filter((s) => s.startsWith('section '))).toEqual([
      'section 安装',
      'section 讲义',
      'section 示例',
      'section 练习',
      'section 测验',
    ])
    await router.push('/notice')
    await flushPromises()
    // The narrow layout's list is not drawn on a wide window, so Tab passes it by.
    expect(tabStops(document.querySelector('.desktop-layout')!)).toEqual(['notice 系统维护', 'notice 课程更新'])
  })
})

describe('Enter and Space', () => {
  it.each([
    ['minimize', 'Enter', ['plugin:window|minimize']],
    ['minimize', ' ', ['plugin:window|minimize']],
    ['maximize', 'Enter', ['plugin:window|is_maximized', 'plugin:window|maximize']],
    ['maximize', ' ', ['plugin:window|is_maximized', 'plugin:window|maximize']],
    ['close', 'Enter', ['plugin:window|close']],
    ['close', ' ', ['plugin:window|close']],
  ])('on the title bar\'s %s button (%j) do what a click does', async (button, key, expected) => {
    await start('/courses')
    const event = press(find(button), key)
    await flushPromises()
    expect(windowCalls()).toEqual(expected)
    // Space does not scroll the screen behind the button.
    expect(event.defaultPrevented).toBe(true)
  })

  it('go back with the back button', async () => {
    const router = await start('/courses')
    await router.push('/notice')
    await flushPromises()
    press(find('back'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it.each([
    ['menu 通知', 'Enter', '/notice'],
    ['menu 通知', ' ', '/notice'],
    ['menu 设置', 'Enter', '/settings'],
    ['menu 设置', ' ', '/settings'],
  ])('on the side menu\'s entry %s (%j) open its screen', async (entry, key, path) => {
    const router = await start('/courses')
    press(find(entry), key)
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(path)
  })

  it('open a course with Enter on its card; Space there is left to scroll the list', async () => {
    const router = await start('/courses')
    const space = press(find('card Rust'), ' ')
    await flushPromises()
    expect(space.defaultPrevented).toBe(false)
    expect(activatesTarget(space)).toBe(false)
    expect(router.currentRoute.value.path).toBe('/courses')
    press(find('card Rust'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/course/c2')
  })

  it('on a notice select it', async () => {
    await start('/notice')
    press(find('notice 课程更新'), 'Enter')
    await flushPromises()
    expect(wrapper!.find('.desktop-layout .markdown-content h1').text()).toBe('更新')
    expect(wrapper!.find('.desktop-layout .notice-item.is-active').text()).toContain('课程更新')
  })

  it.each([
    ['with Ctrl held', 'Enter', { ctrlKey: true }],
    ['with Alt held', ' ', { altKey: true }],
    ['held down (a repeat)', 'Enter', { repeat: true }],
    ['while composing text', 'Enter', { isComposing: true }],
  ])('do nothing %s', async (_what, key, init) => {
    await start('/courses')
    press(find('close'), key, init)
    press(find('menu 通知'), key, init)
    await flushPromises()
    expect(windowCalls()).toEqual([])
    expect(wrapper!.find('.course-list').exists()).toBe(true)
  })

  it('on a control inside an activated element are left to that control', async () => {
    const clicks = ref(0)
    wrapper = mount(
      {
        directives: { activate: vActivate },
        setup: () => ({ clicks }),
        template: '<div v-activate class="card" @click="clicks++"><input class="inner" /></div>',
      },
      { attachTo: document.body },
    )
    const inner = wrapper.find('.inner').element
    const event = press(inner, 'Enter')
    expect(clicks.value).toBe(0)
    expect(event.defaultPrevented).toBe(false)
    expect(activatesTarget(event)).toBe(false)
    expect(activatesTarget(press(wrapper.find('.card').element, ' '))).toBe(true)
    expect(clicks.value).toBe(1)
  })
})

describe('the focus when a screen opens', () => {
  it('goes to the first empty field of the login form', async () => {
    await start('/')
    expect(focused()).toBe('user name')
    wrapper!.unmount()
    stored = { username: 'student' }
    await start('/')
    expect(focused()).toBe('password')
  })

  it('goes from a card to the first section of its course, then back to the first card', async () => {
    const router = await start('/courses')
    expect(focused()).toBe('card Go 语言入门')
    find('card Rust').focus()
    press(find('card Go 语言入门'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/course/c1')
    expect(focused()).toBe('section 安装')
    press(find('back'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/courses')
    expect(focused()).toBe('card Go 语言入门')
  })

  it.each([
    ['menu 通知', '/notice', 'notice 系统维护'],
    ['menu 设置', '/settings', 'settings'],
    ['menu 课程', '/courses', 'card Go 语言入门'],
  ])('moves from the menu entry %s into its screen', async (entry, path, start_) => {
    const router = await start(path === '/courses' ? '/notice' : '/courses')
    find(entry).focus()
    press(find(entry), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe(path)
    expect(focused()).toBe(start_)
  })

  it('stays where the user put it while the screen was still loading', async () => {
    const router = await start('/notice')
    let answer!: (text: string) => void
    catalogue = () => new Promise<string>((resolve) => (answer = resolve))
    find('menu 课程').focus()
    press(find('menu 课程'), 'Enter')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/courses')
    // The list waits for its catalogue; meanwhile the user goes to the title bar.
    find('close').focus()
    answer(CATALOGUE_TEXT)
    await flushPromises()
    expect(wrapper!.findAll('.course-card')).toHaveLength(3)
    expect(focused()).toBe('close')
  })

  it('never stays on nothing after a navigation took its element away', async () => {
    const router = await start('/courses')
    find('card Rust').focus()
    await router.push('/no-such-screen')
    await flushPromises()
    expect(focused()).toBe('content')
  })

  it('follows the notice in the narrow layout: to the way back, and to the item again', async () => {
    await start('/notice', 700)
    const item = () => wrapper!.findAll('.mobile-list .notice-item')[1].element as HTMLElement
    item().focus()
    press(item(), 'Enter')
    await flushPromises()
    expect(document.activeElement?.classList.contains('back-to-list')).toBe(true)
    ;(document.activeElement as HTMLElement).click()
    await flushPromises()
    await nextTick()
    expect(focused()).toBe('notice 课程更新')
  })
})
