import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import Player from '@/views/Player.vue'
import { tableChannel, type ChannelCall } from '../channel'

// The media element of jsdom plays nothing: this one plays when asked (or refuses, when told).
interface FakeMedia {
  paused: boolean
  refuse: number
}

let wrapper: VueWrapper | null = null
let calls: ChannelCall[] = []
let stored: Record<string, unknown> = {}
let media: FakeMedia

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  media = { paused: true, refuse: 0 }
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
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.unstubAllGlobals()
  localStorage.clear()
})

async function open(query: Record<string, string>, duration = 100) {
  calls = tableChannel({
    'plugin:store|load': () => 1,
    'plugin:store|get': ({ key }) => (key in stored ? [stored[key], true] : [null, false]),
    'plugin:store|set': ({ key, value }) => ((stored[key] = value), null),
    get_transcript: () => JSON.stringify({ nice_subtitle: '[]', outline: '[]' }),
    send_heartbeat: () => 'success',
  })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/player', component: Player }] })
  await router.push({ path: '/player', query })
  await router.isReady()
  wrapper = mount({ template: '<router-view />' }, {
    global: { plugins: [router, ElementPlus], components: ElementPlusIcons },
    attachTo: document.body,
  })
  await flushPromises()
  const video = wrapper.find('video').element as HTMLVideoElement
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

  it('falls back to muted autoplay with its message', async () => {
    media.refuse = 1
    const video = await open({ url: 'https://h/a.m3u8' })
    await metadata(video)
    expect(media.paused).toBe(false)
    expect(video.muted).toBe(true)
    expect(messages()).toContain('由于浏览器策略，视频已静音自动播放')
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
})
