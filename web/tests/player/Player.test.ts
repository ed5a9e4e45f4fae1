import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { createPinia } from 'pinia'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import Player from '@/views/Player.vue'
import { PlayerMedia } from '@/player/media'
import { tableChannel, type ChannelCall } from '../channel'
import { layOutSliders } from './layout'
import { ref } from 'vue'
import { vActivate } from '@/composables/useKeyboardActivation'

// The media element of jsdom plays nothing: this one plays when asked (or refuses, when told).
interface FakeMedia {
  paused: boolean
  refuse: number
}

let wrapper: VueWrapper | null = null
let calls: ChannelCall[] = []
let stored: Record<string, unknown> = {}
let media: FakeMedia
// The engine's frame callbacks, waiting for the video's next presented picture (jsdom has none).
let pictureCallbacks: (() => void)[] = []

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  media = { paused: true, refuse: 0 }
  stored = {}
  transcript = { nice_subtitle: '[]', outline: '[]' }
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function () {
    if (media.refuse > 0) {
      media.refuse -= 1
      return Promise.reject(new Error('NotAllowedError'))
    }
    media.paused = false
    return Promise.resolve()
  })
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {
    media.paused = true
  })
  Object.defineProperty(HTMLMediaElement.prototype, 'paused', { configurable: true, get: () => media.paused })
  pictureCallbacks = []
  Object.defineProperty(HTMLVideoElement.prototype, 'requestVideoFrameCallback', {
    configurable: true,
    value: (callback: () => void) => pictureCallbacks.push(callback),
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.unstubAllGlobals()
  localStorage.clear()
  gates.clear()
  delete (HTMLVideoElement.prototype as { requestVideoFrameCallback?: unknown }).requestVideoFrameCallback
})

let transcript: unknown = { nice_subtitle: '[]', outline: '[]' }

/** Store keys whose reads answer only once their gate opens. */
const gates = new Map<string, Promise<void>>()

/** Holds the store's answer for `key` back; the answer is read from `stored` when released. */
function holdStoreKey(key: string): () => void {
  let release!: () => void
  gates.set(key, new Promise<void>((resolve) => (release = resolve)))
  return release
}

/** Mounts the screen and returns at once: what is there now is the screen's first render. */
async function mountPlayer(query: Record<string, string>) {
  calls = tableChannel({
    'plugin:store|load': () => 1,
    'plugin:store|get': async ({ key }) => {
      await gates.get(key)
      return key in stored ? [stored[key], true] : [null, false]
    },
    'plugin:store|set': ({ key, value }) => ((stored[key] = value), null),
    get_transcript: () => JSON.stringify(transcript),
    send_heartbeat: () => 'success',
  })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/player', component: Player }] })
  await router.push({ path: '/player', query })
  await router.isReady()
  wrapper = mount({ template: '<router-view />' }, {
    global: { plugins: [router, ElementPlus, createPinia()], components: ElementPlusIcons },
    attachTo: document.body,
  })
  return wrapper
}

/** Lets the engine draw its next frames (jsdom's animation frames run on the faked timers). */
const frames = () => vi.advanceTimersByTimeAsync(50)

/** The engine presents the video's first picture. */
async function presentPicture() {
  const waiting = pictureCallbacks
  pictureCallbacks = []
  for (const callback of waiting) callback()
  await vi.advanceTimersByTimeAsync(0)
}

async function open(query: Record<string, string>, duration = 100) {
  await mountPlayer(query)
  await flushPromises()
  // The controls are built once the screen's first frame has been drawn and the video's first
  // picture shown.
  await frames()
  await presentPicture()
  const video = wrapper!.find('video').element as HTMLVideoElement
  Object.defineProperty(video, 'duration', { configurable: true, value: duration })
  return video
}

async function metadata(video: HTMLVideoElement) {
  video.dispatchEvent(new Event('loadedmetadata'))
  await flushPromises()
}

const messages = () => [...document.querySelectorAll('.el-message__content')].map((e) => e.textContent?.trim())
const named = (name: string) => calls.filter((c) => c.name === name)

function key(code: string): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { code, cancelable: true })
  window.dispatchEvent(e)
  return e
}

describe('resume', { timeout: 30000 }, () => {
  it.each([
    { start: undefined, position: 69.5, duration: 100, seek: 69.5, message: '已恢复到上次播放位置: 1:09' },
    { start: undefined, position: 70, duration: 100, seek: null, message: null },
    { start: undefined, position: 10, duration: 30, seek: null, message: null },
    { start: undefined, position: 0.4, duration: 100, seek: 0.4, message: '已恢复到上次播放位置: 0:00' },
    { start: '0', position: 50, duration: 100, seek: 0, message: null },
    { start: '12.5s', position: 50, duration: 100, seek: 12.5, message: null },
    { start: 'later', position: 50, duration: 100, seek: 50, message: '已恢复到上次播放位置: 0:50' },
    { start: '-5', position: 50, duration: 100, seek: 50, message: '已恢复到上次播放位置: 0:50' },
    { start: '500', position: 50, duration: 100, seek: 100, message: null },
  ])('start_time $start with $position s stored of $duration s', async ({ start, position, duration, seek, message }) => {
    stored = { 'playback-h1': { position } }
    const query: Record<string, string> = { url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' }
    if (start !== undefined) query.start_time = start
    const video = await open(query, duration)
    video.currentTime = 3
    await metadata(video)
    await vi.advanceTimersByTimeAsync(499)
    expect(video.currentTime).toBe(3)
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(video.currentTime).toBe(seek ?? 3)
    const shown = messages().filter((m) => m?.startsWith('已恢复'))
    expect(shown).toEqual(message ? [message] : [])
    // Whatever the seek, the time and the bar follow playback from then on.
    video.currentTime = 20
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    expect(wrapper!.find('.current-time').text()).toBe('0:20')
  })

  it('saves the position while the whole seconds are a multiple of 5, and once more on closing', async () => {
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    await metadata(video)
    await vi.advanceTimersByTimeAsync(500)
    const saves = () => named('plugin:store|set').filter((c) => (c.args as { key: string }).key === 'playback-h1')
    for (const t of [4.9, 5, 5.8, 6, 9.99, 10.2]) {
      video.currentTime = t
      video.dispatchEvent(new Event('timeupdate'))
    }
    await flushPromises()
    expect(saves().map((c) => (c.args as { value: unknown }).value)).toEqual([{ position: 5 }, { position: 5.8 }, { position: 10.2 }])
    video.currentTime = 12.3
    video.dispatchEvent(new Event('timeupdate'))
    wrapper!.unmount()
    wrapper = null
    await flushPromises()
    expect(saves().map((c) => (c.args as { value: unknown }).value).at(-1)).toEqual({ position: 12.3 })
  })

  it('a seek from the AI panel past the end stops at the end and the time follows playback', async () => {
    const video = await open({ url: 'https://h/a.m3u8', section_id: 's-1' })
    await metadata(video)
    await wrapper!.find('.ai-button').trigger('click')
    wrapper!.findComponent({ name: 'AiHelper' }).vm.$emit('seek', 250)
    await flushPromises()
    expect(video.currentTime).toBe(100)
    video.currentTime = 20
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    expect(wrapper!.find('.current-time').text()).toBe('0:20')
  })

  it('keeps the stored position while playback starts before the resume step', async () => {
    stored = { 'playback-h1': { position: 42 } }
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    await metadata(video)
    video.currentTime = 0.3
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    expect(stored['playback-h1']).toEqual({ position: 42 })
    await vi.advanceTimersByTimeAsync(500)
    await flushPromises()
    expect(video.currentTime).toBe(42)
    video.currentTime = 45.2
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    expect(stored['playback-h1']).toEqual({ position: 45.2 })
  })

  it('a video without a hash gets no transcript, resume or position saving, but its heartbeat', async () => {
    stored = { 'playback-': { position: 50 } }
    const video = await open({ url: 'https://h/a.m3u8', section_id: 's-1' })
    await metadata(video)
    video.currentTime = 10
    video.dispatchEvent(new Event('timeupdate'))
    await vi.advanceTimersByTimeAsync(30000)
    expect(video.currentTime).toBe(10)
    expect(named('get_transcript')).toEqual([])
    expect(named('plugin:store|set').filter((c) => String((c.args as { key: string }).key).startsWith('playback-'))).toEqual([])
    expect(named('send_heartbeat')).toHaveLength(1)
  })
})

describe('keyboard', { timeout: 30000 }, () => {
  it('answers its keys within their limits, and only while the screen is shown', async () => {
    stored = { 'player-settings': { volume: 100, isMuted: false } }
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    await metadata(video)
    video.currentTime = 20
    expect(key('ArrowUp').defaultPrevented).toBe(true)
    expect(video.volume).toBe(1)
    key('ArrowLeft')
    expect(video.currentTime).toBe(5)
    key('ArrowLeft')
    expect(video.currentTime).toBe(0)
    key('ArrowRight')
    expect(video.currentTime).toBe(15)
    video.currentTime = 95
    key('ArrowRight')
    expect(video.currentTime).toBe(100)
    expect(media.paused).toBe(false)
    key('Space')
    expect(media.paused).toBe(true)
    key('Space')
    expect(media.paused).toBe(false)
    expect(key('KeyA').defaultPrevented).toBe(false)

    wrapper!.unmount()
    wrapper = null
    expect(key('Space').defaultPrevented).toBe(false)
    expect(key('ArrowDown').defaultPrevented).toBe(false)
  })

  it('opens with the focus on itself, and leaves Space to a focused control of the shell', async () => {
    const pressed = ref(0)
    const shell = mount(
      {
        directives: { activate: vActivate },
        setup: () => ({ pressed }),
        template: '<div v-activate class="shell-button" @click="pressed++"></div>',
      },
      { attachTo: document.body },
    )
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    await vi.advanceTimersByTimeAsync(0)
    expect(document.activeElement?.classList.contains('player-screen')).toBe(true)
    expect(media.paused).toBe(false)
    const onScreen = (code: string, target: Element) => {
      const e = new KeyboardEvent('keydown', { code, key: code === 'Space' ? ' ' : code, bubbles: true, cancelable: true })
      target.dispatchEvent(e)
      return e
    }
    // The screen's own Space, and Space on the shell's button: that button's press alone.
    onScreen('Space', document.activeElement!)
    expect(media.paused).toBe(true)
    const button = shell.find('.shell-button').element as HTMLElement
    button.focus()
    expect(onScreen('Space', button).defaultPrevented).toBe(true)
    expect(pressed.value).toBe(1)
    expect(media.paused).toBe(true)
    // The arrows are still the player's there.
    video.currentTime = 20
    onScreen('ArrowRight', button)
    expect(video.currentTime).toBe(35)
    expect(pressed.value).toBe(1)
    shell.unmount()
  })

  it('steps the volume by 5 from a stored volume that is text, and saves each step', async () => {
    stored = { 'player-settings': { volume: '50' } }
    const video = await open({ url: 'https://h/a.m3u8' })
    key('ArrowUp')
    expect(video.volume).toBe(0.85)
    key('ArrowDown')
    key('ArrowDown')
    expect(video.volume).toBe(0.75)
    await flushPromises()
    expect(stored['player-settings']).toMatchObject({ volume: 75 })
  })

  it('the keys act on the player after a click on the progress bar and on the volume slider', async () => {
    layOutSliders()
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    video.currentTime = 20
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    const press = async (slider: string, x: number) => {
      const track = wrapper!.find(`${slider} .el-slider__runway`).element
      track.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: x }))
      await flushPromises()
      window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x }))
      track.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: x }))
      await vi.advanceTimersByTimeAsync(10)
      expect(document.activeElement?.closest(slider)).not.toBeNull()
    }
    const focusedKey = async (code: string) => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { code, key: code, bubbles: true, cancelable: true }))
      await vi.advanceTimersByTimeAsync(10)
    }
    await press('.progress-slider', 200)
    await focusedKey('ArrowRight')
    expect(video.currentTime).toBe(35)
    await press('.volume-slider', 800)
    expect(video.volume).toBe(0.8)
    await focusedKey('ArrowUp')
    expect(video.volume).toBe(0.85)
  })

  it('ArrowDown at 0 stays at 0 and leaves the muted state as it was', async () => {
    stored = { 'player-settings': { volume: 0, isMuted: true } }
    const video = await open({ url: 'https://h/a.m3u8' })
    await flushPromises()
    expect(video.muted).toBe(true)
    key('ArrowDown')
    expect(video.volume).toBe(0)
    expect(video.muted).toBe(true)
    expect(stored['player-settings']).toMatchObject({ volume: 0, isMuted: true })
  })
})

describe('timers', { timeout: 30000 }, () => {
  it('keeps one watermark timer after the end and a new play, and stops it on pause', async () => {
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    video.dispatchEvent(new Event('ended'))
    media.paused = true
    await wrapper!.find('.play-button').trigger('click')
    const random = vi.spyOn(Math, 'random')
    await vi.advanceTimersByTimeAsync(3000)
    expect(random).toHaveBeenCalledTimes(4)
    await wrapper!.find('.play-button').trigger('click')
    random.mockClear()
    await vi.advanceTimersByTimeAsync(9000)
    expect(random).not.toHaveBeenCalled()
  })

  it('reports the floored position every 30 s while playing, anew after a pause', async () => {
    const video = await open({ url: 'https://h/a.m3u8', section_id: 's-1' }, 36.4)
    await metadata(video)
    video.currentTime = 12.7
    video.dispatchEvent(new Event('timeupdate'))
    await vi.advanceTimersByTimeAsync(29999)
    expect(named('send_heartbeat')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(named('send_heartbeat').map((c) => c.args)).toEqual([{ sectionId: 's-1', now: 12, total: 36 }])
    key('Space')
    await vi.advanceTimersByTimeAsync(60000)
    expect(named('send_heartbeat')).toHaveLength(1)
    key('Space')
    await vi.advanceTimersByTimeAsync(29000)
    expect(named('send_heartbeat')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(named('send_heartbeat')).toHaveLength(2)
  })

  it('falls back to muted autoplay with its message, and shows the player muted', async () => {
    media.refuse = 1
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    expect(media.paused).toBe(false)
    expect(video.muted).toBe(true)
    expect(wrapper!.find('.mute-button').classes()).toContain('muted')
    expect(messages()).toContain('由于浏览器策略，视频已静音自动播放')
    // The next mute press unmutes, as it does for a muted screen.
    await wrapper!.find('.mute-button').trigger('click')
    expect(video.muted).toBe(false)
  })

  it.each([Number.POSITIVE_INFINITY, Number.NaN])('reports a length of %d as 0', async (length) => {
    const video = await open({ url: 'https://h/a.m3u8', section_id: 's-1' }, length)
    await metadata(video)
    video.currentTime = 42.9
    video.dispatchEvent(new Event('timeupdate'))
    await vi.advanceTimersByTimeAsync(30000)
    expect(named('send_heartbeat').map((c) => c.args)).toEqual([{ sectionId: 's-1', now: 42, total: 0 }])
  })

  it('hides the controls 3 s after playing starts, and not while paused', async () => {
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    const hidden = () => wrapper!.find('.video-controls-overlay').classes().includes('controls-hidden')
    await vi.advanceTimersByTimeAsync(2999)
    expect(hidden()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(hidden()).toBe(true)
    await wrapper!.find('.video-container').trigger('mousemove')
    expect(hidden()).toBe(false)
    key('Space')
    await vi.advanceTimersByTimeAsync(10000)
    expect(hidden()).toBe(false)
  })

  it('moves the watermark every 3 s within the picture', async () => {
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    const style = () => (wrapper!.find('.watermark').element as HTMLElement).style
    vi.spyOn(Math, 'random').mockReturnValue(0.999)
    await vi.advanceTimersByTimeAsync(2999)
    expect(style().left).toBe('0%')
    await vi.advanceTimersByTimeAsync(1)
    expect([style().left, style().top, style().fontSize, style().fontFamily]).toEqual(['99.9%', '99.9%', '24px', 'Impact'])
  })
})

describe('settings and subtitles', { timeout: 30000 }, () => {
  const CUES = JSON.stringify([{ start: 0, end: 50, text: '第一句' }])
  const OUTLINE = JSON.stringify([{ start: '00:00', title: '开始' }, { start: '00:30', title: '安装' }])

  async function playing(query: Record<string, string> = { url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' }) {
    const video = await open(query)
    await metadata(video)
    await vi.advanceTimersByTimeAsync(500)
    video.currentTime = 31
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    return video
  }
  const subtitle = () => wrapper!.find('.subtitle-container')
  const saved = () => stored['player-settings'] as Record<string, unknown>

  it('shows the subtitle at the position and the outline with its current chapter', async () => {
    transcript = { nice_subtitle: CUES, outline: OUTLINE }
    await playing()
    expect(subtitle().text()).toBe('第一句')
    await wrapper!.find('.outline-button').trigger('click')
    await flushPromises()
    const entries = [...document.querySelectorAll('.outline-entry')]
    expect(entries.map((e) => e.querySelector('.outline-title')?.textContent)).toEqual(['开始', '安装'])
    expect(entries.map((e) => e.classList.contains('current-chapter'))).toEqual([false, true])
  })

  it('a damaged cue list shows no warning and keeps the outline', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    transcript = { nice_subtitle: JSON.stringify([null, { start: 0, end: 50, text: 'x' }]), outline: OUTLINE }
    await playing()
    expect(messages()).not.toContain('无法加载字幕和大纲')
    expect(subtitle().exists()).toBe(false)
    await wrapper!.find('.outline-button').trigger('click')
    await flushPromises()
    expect(document.querySelectorAll('.outline-entry')).toHaveLength(2)
  })

  it('applies the good fields of a damaged record and defaults the others', async () => {
    stored = { 'player-settings': { volume: 150, isMuted: true, playbackSpeed: 1.5, subtitleSize: 'huge' } }
    transcript = { nice_subtitle: CUES, outline: '[]' }
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' })
    expect([video.volume, video.muted, video.playbackRate]).toEqual([0.8, true, 1.5])
    await metadata(video)
    await vi.advanceTimersByTimeAsync(500)
    video.currentTime = 31
    video.dispatchEvent(new Event('timeupdate'))
    await flushPromises()
    expect((subtitle().element as HTMLElement).style.fontSize).toBe('1.2rem')
  })

  it('the switch of the settings menu toggles the subtitles and saves, once a click', async () => {
    transcript = { nice_subtitle: CUES, outline: '[]' }
    await playing()
    await wrapper!.find('.settings-button').trigger('click')
    await flushPromises()
    ;(document.querySelector('.subtitles-entry .subtitles-switch') as HTMLElement).click()
    await flushPromises()
    expect(subtitle().exists()).toBe(false)
    expect(saved()).toMatchObject({ showSubtitles: false })
    ;(document.querySelector('.subtitles-entry span') as HTMLElement).click()
    await flushPromises()
    expect(subtitle().text()).toBe('第一句')
    expect(saved()).toMatchObject({ showSubtitles: true })
  })

  it('the size entry cycles small, medium, large and saves each', async () => {
    transcript = { nice_subtitle: CUES, outline: '[]' }
    await playing()
    const sizes: string[] = []
    for (let i = 0; i < 3; ++i) {
      await wrapper!.find('.settings-button').trigger('click')
      await flushPromises()
      ;(document.querySelector('.size-entry') as HTMLElement).click()
      await flushPromises()
      sizes.push(`${saved().subtitleSize} ${(subtitle().element as HTMLElement).style.fontSize}`)
    }
    expect(sizes).toEqual(['large 1.5rem', 'small 0.9rem', 'medium 1.2rem'])
  })
})

describe('set-up failures', { timeout: 30000 }, () => {
  it('an address with a malformed escape shows the error and plays nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const video = await open({ url: 'https://h/a%E0%A4%A.m3u8', title: '第一课' })
    await metadata(video)
    expect(messages().some((m) => m?.startsWith('Error initializing player:') && m.length > 26)).toBe(true)
    expect(wrapper!.find('.video-title').text()).toBe('第一课')
  })

  it('shows the subtitles and outline of the transcript, and a warning when it cannot be loaded', async () => {
    await open({ url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' })
    expect(wrapper!.find('.subtitle-container').text()).toBe('加载字幕中...')
    wrapper!.unmount()
    wrapper = null
    vi.spyOn(console, 'error').mockImplementation(() => {})
    calls = tableChannel({ 'plugin:store|load': () => 1, 'plugin:store|get': () => [null, false] })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/player', component: Player }] })
    await router.push({ path: '/player', query: { url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' } })
    wrapper = mount({ template: '<router-view />' }, {
      global: { plugins: [router, ElementPlus], components: ElementPlusIcons },
      attachTo: document.body,
    })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(500)
    await flushPromises()
    expect(messages()).toContain('无法加载字幕和大纲')
    expect(wrapper.find('.subtitle-container').exists()).toBe(false)
  })
})

describe('closing', { timeout: 30000 }, () => {
  it('leaves the media element without a source, so that the engine drops its pipeline at once', async () => {
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    // What the library or the platform's own HLS left on the element while it played.
    video.setAttribute('src', 'blob:app://localhost/1')
    video.append(document.createElement('source'))
    const load = vi.spyOn(video, 'load').mockImplementation(() => {})
    await metadata(video)
    expect(media.paused).toBe(false)
    wrapper!.unmount()
    wrapper = null
    expect(media.paused).toBe(true)
    expect(video.hasAttribute('src')).toBe(false)
    expect(video.querySelector('source')).toBeNull()
    expect(load).toHaveBeenCalledTimes(1)
  })

  it.each([
    { when: 'at once', metadata: false, after: 0 },
    { when: 'after the metadata', metadata: true, after: 0 },
    { when: 'just before the transcript is asked for', metadata: true, after: 499 },
  ])('closed $when, leaves no timer running and asks the core nothing more', async ({ metadata: loaded, after }) => {
    // Opening runs the screen's first frames, which takes time of its own: `after` counts from
    // the mount.
    const mounted = Date.now()
    const video = await open({ url: 'https://h/a.m3u8', hash: 'h1', section_id: 's-1' })
    if (loaded) await metadata(video)
    await vi.advanceTimersByTimeAsync(Math.max(0, after - (Date.now() - mounted)))
    expect(named('get_transcript')).toEqual([])
    wrapper!.unmount()
    wrapper = null
    await flushPromises()
    expect(vi.getTimerCount()).toBe(0)
    const before = calls.length
    await vi.advanceTimersByTimeAsync(60000)
    expect(calls.slice(before).map((c) => c.name)).toEqual([])
    expect(named('get_transcript')).toEqual([])
  })

  it('hands its memory back once the screen is gone, once a visit', async () => {
    const seen: (Element | null)[] = []
    await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    const release = vi.fn(() => {
      seen.push(document.querySelector('video'))
    })
    window.__TOVIK_CHANNEL__!.release = release
    expect(release).not.toHaveBeenCalled()
    wrapper!.unmount()
    wrapper = null
    expect(release).toHaveBeenCalledTimes(1)
    expect(seen).toEqual([null])
  })

  it('closes as ever where the channel cannot release, or refuses to', async () => {
    await open({ url: 'https://h/a.m3u8', hash: 'h1' })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    window.__TOVIK_CHANNEL__!.release = () => {
      throw new TypeError('the command channel is not open to this page')
    }
    expect(() => wrapper!.unmount()).not.toThrow()
    wrapper = null
    expect(warn).toHaveBeenCalledWith('[APP] memory release refused:', expect.any(TypeError))
  })
})

describe('first render and the settings read', { timeout: 30000 }, () => {
  const bar = () => wrapper!.find('.controls-bottom')
  const volumeShown = () => wrapper!.find('.volume-slider [role="slider"]').attributes('aria-valuenow')
  const element = (video: HTMLVideoElement) => [video.volume, video.muted, video.playbackRate]
  const sets = () =>
    named('plugin:store|set').map((c) => {
      const { key, value } = c.args as { key: string; value: unknown }
      return { key, value }
    })

  it.each([
    ['its first picture', () => presentPicture()],
    ['a second without it', () => vi.advanceTimersByTimeAsync(1000)],
  ])('holds the media element, loading, before the settings answer; the controls follow them and %s', async (_name, picture) => {
    stored = { 'player-settings': { volume: 30, playbackSpeed: 1.5 } }
    const release = holdStoreKey('player-settings')
    const create = vi.spyOn(PlayerMedia.prototype, 'create')
    await mountPlayer({ url: 'https://h/a.m3u8', title: '第一课' })
    const video = wrapper!.find('video.video-player')
    expect(video.exists()).toBe(true)
    expect(create).toHaveBeenCalledWith(video.element, 'https:/h/a.m3u8')
    expect(wrapper!.find('.video-title').text()).toBe('第一课')
    expect(wrapper!.find('.watermark').exists()).toBe(true)
    expect(bar().exists()).toBe(false)
    await flushPromises()
    await frames()
    // Drawn now, the volume slider would stand at 80 and then jump to the stored 30.
    expect(named('plugin:store|get')).toHaveLength(1)
    expect(bar().exists()).toBe(false)
    release()
    await flushPromises()
    expect(element(video.element as HTMLVideoElement)).toEqual([0.3, false, 1.5])
    // Built now, the bar would hold the video's first picture back.
    expect(bar().exists()).toBe(false)
    await picture()
    expect(volumeShown()).toBe('30')
  })

  it('a window that draws no frames gets its controls a second after the screen opened', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 1)
    await open({ url: 'https://h/a.m3u8' })
    expect(bar().exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(950)
    expect(volumeShown()).toBe('80')
  })

  it('a store that keeps its answer keeps the controls back a second; its late answer is applied', async () => {
    stored = {
      'player-settings': { volume: 30, isMuted: true, playbackSpeed: 1.5, showSubtitles: false, subtitleSize: 'large' },
    }
    const release = holdStoreKey('player-settings')
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    expect(bar().exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(volumeShown()).toBe('80')
    release()
    await flushPromises()
    expect(element(video)).toEqual([0.3, true, 1.5])
    expect(volumeShown()).toBe('30')
    expect(wrapper!.find('.mute-button').classes()).toContain('muted')
    expect(wrapper!.find('.subtitles-button').classes()).not.toContain('active')
    // The volume applied at the metadata wrote nothing over the record that was still unread.
    expect(sets()).toEqual([])
  })

  it('keeps a volume the keys set before the answer, and saves it with the stored rest', async () => {
    stored = { 'player-settings': { volume: 30, isMuted: true, playbackSpeed: 1.5, subtitleSize: 'small' } }
    const release = holdStoreKey('player-settings')
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    key('ArrowDown')
    key('ArrowDown')
    await flushPromises()
    expect(sets()).toEqual([])
    release()
    await flushPromises()
    expect(element(video)).toEqual([0.7, false, 1.5])
    expect(volumeShown()).toBe('70')
    const record = { volume: 70, isMuted: false, playbackSpeed: 1.5, showSubtitles: true, subtitleSize: 'small' }
    expect(sets()).toEqual([{ key: 'player-settings', value: record }])
    expect(stored['player-settings']).toEqual(record)
  })

  it('keeps a speed and a subtitles choice made in the controls before the answer', async () => {
    stored = { 'player-settings': { volume: 30, playbackSpeed: 1.5, showSubtitles: true, subtitleSize: 'small' } }
    const release = holdStoreKey('player-settings')
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    await vi.advanceTimersByTimeAsync(1000)
    await wrapper!.find('.settings-button').trigger('click')
    await flushPromises()
    ;(document.querySelectorAll('.speed-menu .speed-entry')[4] as HTMLElement).click()
    await wrapper!.find('.subtitles-button').trigger('click')
    await flushPromises()
    release()
    await flushPromises()
    expect(element(video)).toEqual([0.3, false, 2])
    expect(wrapper!.find('.subtitles-button').classes()).not.toContain('active')
    expect(stored['player-settings']).toEqual({
      volume: 30,
      isMuted: false,
      playbackSpeed: 2,
      showSubtitles: false,
      subtitleSize: 'small',
    })
  })

  it('saves a change made before the answer even when the screen closed first', async () => {
    stored = { 'player-settings': { volume: 30, playbackSpeed: 1.5, subtitleSize: 'large' } }
    const release = holdStoreKey('player-settings')
    await open({ url: 'https://h/a.m3u8' })
    key('ArrowUp')
    wrapper!.unmount()
    wrapper = null
    await flushPromises()
    expect(sets()).toEqual([])
    release()
    await flushPromises()
    expect(stored['player-settings']).toEqual({
      volume: 85,
      isMuted: false,
      playbackSpeed: 1.5,
      showSubtitles: true,
      subtitleSize: 'large',
    })
  })
})
