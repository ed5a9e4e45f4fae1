import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { createPinia } from 'pinia'
import App from '@/App.vue'
import { routes } from '@/router'
import { tableChannel, type ChannelCall } from '../channel'

interface Setup {
  path: string
  platform?: string | null
  width?: number
}

let wrapper: VueWrapper | null = null
let calls: ChannelCall[] = []
let maximized = false

beforeEach(() => {
  maximized = false
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

async function start({ path, platform = 'linux', width = 1200 }: Setup) {
  vi.stubGlobal('innerWidth', width)
  calls = tableChannel({
    // The login screen reads its last access point and user name; nothing is stored.
    get_kvcache: () => '',
    set_kvcache: () => null,
    'plugin:os|platform': () => {
      if (platform === 'refused') throw new Error('not allowed: plugin:os|platform')
      return platform
    },
    'plugin:window|is_maximized': () => maximized,
    'plugin:window|maximize': () => ((maximized = true), null),
    'plugin:window|unmaximize': () => ((maximized = false), null),
    'plugin:window|minimize': () => null,
    'plugin:window|close': () => null,
    // The screens behind the routes ask for what they show; the shell's tests need none of it.
    get_playlist: () => JSON.stringify({ playlist: [], courses: [] }),
  })
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  wrapper = mount(App, { global: { plugins: [router, ElementPlus, createPinia()] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

const windowCalls = () => calls.map((c) => c.name).filter((n) => n.startsWith('plugin:window|'))

function press(el: Element, detail: number) {
  el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, buttons: 1, detail }))
}

describe('desktop shell', () => {
  it('shows the title bar without back button or side menu on the login route', async () => {
    const { wrapper } = await start({ path: '/' })
    expect(wrapper.find('.titlebar').exists()).toBe(true)
    expect(wrapper.find('.titlebar').attributes()).toHaveProperty('data-tovik-drag-region')
    expect(wrapper.find('.back-button').exists()).toBe(false)
    expect(wrapper.find('.side-menu').exists()).toBe(false)
    expect(wrapper.find('.mobile-topbar').exists()).toBe(false)
    expect(wrapper.find('.bottom-nav').exists()).toBe(false)
    expect(wrapper.find('.titlebar-title').text()).toBe('Tovik Player')
    expect(wrapper.find('.titlebar-logo').attributes('alt')).toBe('Logo')
    expect(wrapper.find('.main-area .login-card').exists()).toBe(true)
  })

  it('shows the back button and the side menu with its entries in order on "/courses"', async () => {
    const { wrapper } = await start({ path: '/courses' })
    expect(wrapper.find('.back-button').exists()).toBe(true)
    expect(wrapper.findAll('.side-menu .el-menu-item').map((e) => e.text())).toEqual(['课程', '通知', '设置'])
    expect(wrapper.findAll('.side-menu .el-menu-item.is-active')).toHaveLength(0)
  })

  it('goes to a menu entry when it is chosen', async () => {
    const { wrapper, router } = await start({ path: '/courses' })
    await wrapper.findAll('.side-menu .el-menu-item')[2].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/settings')
  })

  it('goes one step back with the back button', async () => {
    const { wrapper, router } = await start({ path: '/' })
    await router.push('/courses')
    await flushPromises()
    await wrapper.find('.back-button').trigger('click')
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
  })

  it('shows the shell with an empty area for a path that matches no route', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { wrapper } = await start({ path: '/no/such/screen' })
    expect(wrapper.find('.titlebar').exists()).toBe(true)
    expect(wrapper.find('.main-area').text()).toBe('')
  })

  it('toggles maximize once per double-click on the logo or the title, never on a single click', async () => {
    const { wrapper } = await start({ path: '/courses' })
    press(wrapper.find('.titlebar-title').element, 1)
    await flushPromises()
    expect(windowCalls()).toEqual([])

    press(wrapper.find('.titlebar-title').element, 2)
    await flushPromises()
    expect(windowCalls()).toEqual(['plugin:window|is_maximized', 'plugin:window|maximize'])

    press(wrapper.find('.titlebar-logo').element, 2)
    await flushPromises()
    expect(windowCalls().slice(2)).toEqual(['plugin:window|is_maximized', 'plugin:window|unmaximize'])
    expect(maximized).toBe(false)
  })

  it('does not read a quick double press on a title-bar button as a double-click', async () => {
    const { wrapper } = await start({ path: '/courses' })
    press(wrapper.find('.minimize-button').element, 2)
    await flushPromises()
    expect(windowCalls()).toEqual([])
  })

  it.each([
    ['.minimize-button', ['plugin:window|minimize']],
    ['.maximize-button', ['plugin:window|is_maximized', 'plugin:window|maximize']],
    ['.close-button', ['plugin:window|close']],
  ])('runs the window operation of %s', async (button, expected) => {
    const { wrapper } = await start({ path: '/' })
    await wrapper.find(button).trigger('click')
    await flushPromises()
    expect(windowCalls()).toEqual(expected)
  })

  it('narrows the side menu 500 ms after the pointer leaves it, through the real element', async () => {
    const { wrapper } = await start({ path: '/courses' })
    vi.useFakeTimers()
    try {
      const aside = wrapper.find('.side-menu')
      await aside.trigger('mouseenter')
      await aside.trigger('mouseleave')
      await aside.trigger('mouseenter')
      vi.advanceTimersByTime(1000)
      await flushPromises()
      expect(aside.classes()).not.toContain('collapsed')
      await aside.trigger('mouseleave')
      vi.advanceTimersByTime(500)
      await flushPromises()
      expect(aside.classes()).toContain('collapsed')
      await aside.trigger('mouseenter')
      await wrapper.find('.menu-toggle').trigger('click')
      expect(aside.classes()).toContain('collapsed')
    } finally {
      vi.useRealTimers()
    }
  })

  it('keeps the desktop layout when the platform question fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper } = await start({ path: '/courses', platform: 'refused' })
    expect(error).toHaveBeenCalledWith('Failed to detect platform:', 'not allowed: plugin:os|platform')
    expect(wrapper.find('.titlebar').exists()).toBe(true)
  })
})

describe('mobile shell', () => {
  it.each<[string, Setup]>([
    ['an Android platform', { path: '/courses', platform: 'android' }],
    ['an iOS platform', { path: '/courses', platform: 'ios' }],
    ['a window 768 px wide', { path: '/courses', width: 768 }],
    ['a window 700 px wide', { path: '/courses', width: 700 }],
  ])('is chosen for %s: top bar and bottom navigation, no title bar or side menu', async (_case, setup) => {
    const { wrapper } = await start(setup)
    expect(wrapper.find('.titlebar').exists()).toBe(false)
    expect(wrapper.find('.side-menu').exists()).toBe(false)
    expect(wrapper.find('.mobile-brand').text()).toBe('Kestrune')
    expect(wrapper.findAll('.bottom-entry').map((e) => e.text())).toEqual(['课程', '通知', '设置'])
    expect(wrapper.find('.bottom-entry.active').text()).toBe('课程')
    // No way back from the course list itself.
    expect(wrapper.find('.mobile-back').exists()).toBe(false)
  })

  it('offers the way back elsewhere and navigates from the bottom bar', async () => {
    const { wrapper, router } = await start({ path: '/courses', width: 700 })
    await wrapper.findAll('.bottom-entry')[1].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/notice')
    expect(wrapper.find('.bottom-entry.active').text()).toBe('通知')
    expect(wrapper.find('.mobile-back').exists()).toBe(true)
  })

  it.each(['/', '/player'])('shows no mobile bars on %s', async (path) => {
    const { wrapper } = await start({ path, width: 700 })
    expect(wrapper.find('.mobile-topbar').exists()).toBe(false)
    expect(wrapper.find('.bottom-nav').exists()).toBe(false)
    expect(wrapper.find('.titlebar').exists()).toBe(false)
  })

  it('keeps the layout chosen at start when the window grows', async () => {
    const { wrapper } = await start({ path: '/courses', width: 700 })
    vi.stubGlobal('innerWidth', 1400)
    window.dispatchEvent(new Event('resize'))
    await flushPromises()
    expect(wrapper.find('.bottom-nav').exists()).toBe(true)
  })
})
