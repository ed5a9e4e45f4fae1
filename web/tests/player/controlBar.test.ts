import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import ControlBar from '@/components/player/ControlBar.vue'
import OutlineMenu from '@/components/player/OutlineMenu.vue'
import SettingsMenu from '@/components/player/SettingsMenu.vue'
import { layOutSliders } from './layout'

let wrapper: VueWrapper | null = null

beforeEach(layOutSliders)

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const PROPS = {
  currentTime: 0,
  duration: 100,
  playing: true,
  volume: 80,
  muted: false,
  speed: 1,
  subtitlesShown: true,
  subtitleSize: 'medium' as const,
  outline: [],
  hasMedia: true,
  aiOpen: false,
}

async function bar(props: Partial<typeof PROPS> = {}) {
  wrapper = mount(ControlBar, {
    props: { ...PROPS, ...props },
    global: { plugins: [ElementPlus], components: ElementPlusIcons },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const shown = () => wrapper!.find('.current-time').text()
const runway = () => wrapper!.find('.progress-slider .el-slider__runway').element
const mouse = (target: EventTarget, type: string, clientX: number) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX }))

/** Waits out the slider's deferred end of a drag. */
async function settle() {
  await new Promise((r) => setTimeout(r, 0))
  await flushPromises()
}

describe('progress bar', () => {
  it.each([
    ['a position past the end', 100.4],
    ['a position before the start', -3],
    ['a position far past the end', 500],
  ])('follows the position after %s', async (_name, outside) => {
    await bar({ currentTime: outside })
    await wrapper!.setProps({ currentTime: 20 })
    await flushPromises()
    expect(shown()).toBe('0:20')
    await wrapper!.setProps({ currentTime: 40 })
    await flushPromises()
    expect(shown()).toBe('0:40')
    expect(wrapper!.emitted('scrub')).toBeUndefined()
  })

  it('a pointer drag shows its own time until it is let go, then asks for the seek once', async () => {
    await bar({ currentTime: 10 })
    mouse(runway(), 'mousedown', 500)
    await flushPromises()
    mouse(window, 'mousemove', 600)
    await flushPromises()
    await wrapper!.setProps({ currentTime: 11 })
    expect(shown()).toBe('1:00')
    mouse(window, 'mouseup', 600)
    await settle()
    expect(wrapper!.emitted('scrub')).toEqual([[60]])
    await wrapper!.setProps({ currentTime: 60.5 })
    expect(shown()).toBe('1:00')
    await wrapper!.setProps({ currentTime: 75 })
    expect(shown()).toBe('1:15')
  })

  it('a click on the bar asks for one seek to that point', async () => {
    await bar({ currentTime: 10 })
    mouse(runway(), 'mousedown', 250)
    await flushPromises()
    mouse(window, 'mouseup', 250)
    mouse(runway(), 'click', 250)
    await settle()
    expect(wrapper!.emitted('scrub')).toEqual([[25]])
  })

  it('a press beside the track that starts no drag leaves the bar following the position', async () => {
    await bar({ currentTime: 10 })
    const slider = wrapper!.find('.progress-slider').element
    mouse(slider, 'mousedown', 0)
    mouse(window, 'mouseup', 0)
    await settle()
    await wrapper!.setProps({ currentTime: 30 })
    expect(shown()).toBe('0:30')
  })
})

describe('settings menu', () => {
  async function menu() {
    wrapper = mount(SettingsMenu, {
      props: { speed: 1, subtitlesShown: true, subtitleSize: 'medium' },
      global: { plugins: [ElementPlus], components: ElementPlusIcons },
      attachTo: document.body,
    })
    await wrapper.find('.settings-button').trigger('click')
    await flushPromises()
    return wrapper
  }
  const item = (selector: string) => document.querySelector(selector) as HTMLElement

  it.each([
    ['the switch', '.subtitles-entry .subtitles-switch'],
    ['the text', '.subtitles-entry span'],
  ])('a click on %s toggles the subtitles once', async (_name, selector) => {
    await menu()
    item(selector).click()
    await flushPromises()
    expect(wrapper!.emitted('toggle-subtitles')).toEqual([[]])
  })

  it('the speeds and the size entry give their commands', async () => {
    await menu()
    const speeds = [...document.querySelectorAll<HTMLElement>('.speed-entry')]
    expect(speeds.map((e) => e.textContent?.trim())).toEqual(['0.5x', '1.0x', '1.25x', '1.5x', '2.0x'])
    expect(speeds[1].classList.contains('active')).toBe(true)
    speeds[3].click()
    item('.size-entry').click()
    await flushPromises()
    expect(wrapper!.emitted('speed')).toEqual([[1.5]])
    expect(wrapper!.emitted('cycle-size')).toEqual([[]])
    expect(item('.size-entry .size-label').textContent).toBe('中')
  })
})

describe('menu entries', () => {
  const ENTRIES = { settings: '.speed-menu .speed-entry', outline: '.outline-menu .outline-entry' }
  const BUTTONS = { settings: '.settings-button', outline: '.outline-button' }
  type Menu = keyof typeof ENTRIES

  async function mountMenu(name: Menu) {
    const global = { plugins: [ElementPlus], components: ElementPlusIcons }
    wrapper =
      name === 'settings'
        ? mount(SettingsMenu, { props: { speed: 1, subtitlesShown: true, subtitleSize: 'medium' }, global, attachTo: document.body })
        : mount(OutlineMenu, {
            props: { outline: [{ start: '00:00', title: '开始' }], currentTime: 0, active: true },
            global,
            attachTo: document.body,
          })
    await flushPromises()
    expect(document.querySelectorAll(ENTRIES[name])).toHaveLength(0)
    return wrapper.find(BUTTONS[name])
  }

  it.each([
    ['settings', 'pointerenter'],
    ['settings', 'focusin'],
    ['outline', 'pointerenter'],
    ['outline', 'focusin'],
  ] as const)('the %s menu builds its entries once %s reaches its button, before it opens', async (name, event) => {
    const button = await mountMenu(name)
    button.element.dispatchEvent(new Event(event, { bubbles: true }))
    await flushPromises()
    expect(document.querySelectorAll(ENTRIES[name]).length).toBeGreaterThan(0)
  })

  it.each(['settings', 'outline'] as const)('the %s menu opened by a click alone shows its entries', async (name) => {
    const button = await mountMenu(name)
    await button.trigger('click')
    await flushPromises()
    expect(document.querySelectorAll(ENTRIES[name]).length).toBeGreaterThan(0)
  })
})
