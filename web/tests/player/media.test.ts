import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import Hls, { ErrorTypes, LoadStats, type LoaderCallbacks, type LoaderContext } from 'hls.js'
import {
  CachingLoader,
  PlayerMedia,
  cacheKey,
  hlsOptions,
  installRequestHook,
  isSegment,
  prepareAddress,
  releaseMediaElement,
} from '@/player/media'
import { tableChannel } from '../channel'

describe('addresses and keys', () => {
  it.each([
    ['https://media.example.com/hls/a/index.m3u8', 'https:/media.example.com/hls/a/index.m3u8'],
    ['https%3A%2F%2Fmedia.example.com%2Fa.m3u8', 'https:/media.example.com/a.m3u8'],
    ['blob:app://localhost/1234-abcd', 'blob:app://localhost/1234-abcd'],
    ['/relative/index.m3u8', '/relative/index.m3u8'],
  ])('prepares %s as %s', (address, prepared) => {
    expect(prepareAddress(address)).toBe(prepared)
  })

  it('refuses a malformed percent escape', () => {
    expect(() => prepareAddress('https://host/a%ZZ.m3u8')).toThrow()
  })

  it.each([
    ['https://h/seg0.ts?token=1', 'https://h/seg0.ts', true],
    ['https://h/seg0.ts?token=2', 'https://h/seg0.ts', true],
    ['https://h/index.m3u8?file=a.ts', 'https://h/index.m3u8', false],
    ['https://h/index.m3u8', 'https://h/index.m3u8', false],
  ])('%s has the key %s (a segment for the loader: %s)', (url, key, segment) => {
    expect(cacheKey(url)).toBe(key)
    expect(isSegment(cacheKey(url))).toBe(segment)
  })

  it('states the buffer lengths and the loader', () => {
    const o = hlsOptions()
    expect(o).toMatchObject({ debug: false, enableWorker: true, lowLatencyMode: true, maxBufferLength: 10, maxMaxBufferLength: 15 })
    expect(o.loader).toBe(CachingLoader)
    expect(o.fragLoadPolicy).toEqual(Hls.DefaultConfig.fragLoadPolicy)
    expect(o.keyLoadPolicy).toEqual(Hls.DefaultConfig.keyLoadPolicy)
  })
})

function context(url: string): LoaderContext {
  return { url, responseType: 'arraybuffer' } as LoaderContext
}

function callbacks() {
  return {
    onSuccess: vi.fn(),
    onError: vi.fn(),
    onTimeout: vi.fn(),
    onAbort: vi.fn(),
  } as unknown as LoaderCallbacks<LoaderContext> & { onSuccess: ReturnType<typeof vi.fn>; onAbort: ReturnType<typeof vi.fn> }
}

const loaderConfig = { loadPolicy: Hls.DefaultConfig.fragLoadPolicy.default } as never

describe('CachingLoader', () => {
  let network: ReturnType<typeof vi.spyOn>
  beforeEach(() => {
    // The library's own XHR loading, in place of the network.
    network = vi.spyOn(Object.getPrototypeOf(CachingLoader.prototype), 'load').mockImplementation(function (
      this: unknown,
      ctx: unknown,
      _config: unknown,
      cb: unknown,
    ) {
      const c = cb as LoaderCallbacks<LoaderContext>
      const data = (ctx as LoaderContext).url.includes('.m3u8') ? '#EXTM3U' : new Uint8Array([9, 9]).buffer
      c.onSuccess({ url: (ctx as LoaderContext).url, data }, new LoadStats(), ctx as LoaderContext, null)
    })
  })

  const flush = () => new Promise((r) => setTimeout(r, 0))

  it('serves a cached segment without the network, after start_download_raw_video', async () => {
    const calls = tableChannel({
      check_cache: ({ uri }) => uri === 'https://h/seg0.ts',
      get_cache: () => new Uint8Array([1, 2, 3]),
      start_download_raw_video: () => null,
    })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context('https://h/seg0.ts?token=x'), loaderConfig, cb)
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
    expect(network).not.toHaveBeenCalled()
    expect(new Uint8Array(cb.onSuccess.mock.calls[0][0].data)).toEqual(new Uint8Array([1, 2, 3]))
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['check_cache', { uri: 'https://h/seg0.ts' }],
      ['get_cache', { uri: 'https://h/seg0.ts' }],
      ['start_download_raw_video', { url: 'https://h/seg0.ts?token=x' }],
    ])
  })

  it('asks the cache only for keys with ".ts" and hands text on at once', async () => {
    const calls = tableChannel({ check_cache: () => true, get_cache: () => new Uint8Array([1]) })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context('https://h/index.m3u8?file=a.ts'), loaderConfig, cb)
    await flush()
    expect(network).toHaveBeenCalledOnce()
    expect(cb.onSuccess).toHaveBeenCalledOnce()
    expect(calls).toEqual([])
  })

  type Table = Record<string, (args: unknown) => unknown>
  it.each<[string, Table]>([
    ['check_cache fails', { check_cache: (): never => { throw new Error('broken') } }],
    ['get_cache fails', { check_cache: () => true, get_cache: (): never => { throw new Error('File not found') } }],
    ['a miss', { check_cache: () => false }],
  ])('goes to the network on %s', async (_name, table) => {
    tableChannel({ ...table, start_download_raw_video: () => null })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context('https://h/seg1.ts'), loaderConfig, cb)
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
    expect(network).toHaveBeenCalledOnce()
  })

  it('tells the library of an abort while the cache is being asked, and answers nothing else', async () => {
    let answer: (v: boolean) => void = () => {}
    tableChannel({ check_cache: () => new Promise<boolean>((r) => (answer = r)) as unknown as boolean })
    const cb = callbacks()
    const loader = new CachingLoader(Hls.DefaultConfig)
    loader.load(context('https://h/seg2.ts'), loaderConfig, cb)
    loader.abort()
    answer(false)
    await flush()
    expect(cb.onAbort).toHaveBeenCalledOnce()
    expect(network).not.toHaveBeenCalled()
    expect(cb.onSuccess).not.toHaveBeenCalled()
  })
})

describe('request hook', () => {
  class FakeXhr extends EventTarget {
    status = 0
    response: unknown = null
    open(_method: string, _url: string) {}
    send() {}
    finish(status: number, body: unknown) {
      this.status = status
      this.response = body
      this.dispatchEvent(new Event('load'))
    }
  }
  installRequestHook(FakeXhr as unknown as typeof XMLHttpRequest)

  it.each([
    ['https://h/seg0.ts?token=1', 200, 'https://h/seg0.ts'],
    ['https://h/seg0.ts?token=2', 299, 'https://h/seg0.ts'],
    ['https://h/index.m3u8?file=a.ts', 200, 'https://h/index.m3u8'],
    ['https://h/seg0.ts', 403, null],
    ['https://h/seg0.ts', 404, null],
    ['https://h/index.m3u8', 200, null],
  ])('%s answered %d is stored under %j', async (url, status, key) => {
    const calls = tableChannel({ cache_resource: () => null })
    const xhr = new FakeXhr()
    xhr.open('GET', url)
    xhr.send()
    xhr.finish(status, new Uint8Array([7, 8]).buffer)
    await new Promise((r) => setTimeout(r, 0))
    if (key === null) {
      expect(calls).toEqual([])
    } else {
      expect(calls).toHaveLength(1)
      expect(calls[0].headers.get('uri')).toBe(key)
      expect(calls[0].args).toEqual(new Uint8Array([7, 8]))
    }
  })
})

describe('error recovery', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  class FakeHls {
    static isSupported = () => true
    handlers = new Map<string, (event: string, data: unknown) => void>()
    startLoad = vi.fn()
    recoverMediaError = vi.fn()
    destroy = vi.fn()
    loadSource = vi.fn()
    attachMedia = vi.fn()
    on(event: string, handler: (event: string, data: unknown) => void) {
      this.handlers.set(event, handler)
    }
  }

  function setUp() {
    const host = { warning: vi.fn(), error: vi.fn(), stopPlayback: vi.fn() }
    const media = new PlayerMedia(host, FakeHls as unknown as typeof Hls)
    media.create(document.createElement('video'), 'https:/h/index.m3u8')
    const hls = media.hls as unknown as FakeHls
    const fatal = (type: string) => hls.handlers.get('hlsError')!('hlsError', { type, details: 'fragLoadError', fatal: true })
    const fragment = () =>
      hls.handlers.get('hlsFragLoaded')!('hlsFragLoaded', { frag: { url: 'u', duration: 4, level: 0, sn: 1, start: 0 } })
    return { host, media, hls, fatal, fragment }
  }

  it('tries three recoveries, then the fourth fatal network error ends playback', () => {
    const { host, media, hls, fatal } = setUp()
    for (let i = 1; i <= 3; ++i) {
      fatal(ErrorTypes.NETWORK_ERROR)
      expect(host.warning).toHaveBeenLastCalledWith(`网络错误，正在尝试恢复... (${i}/3)`)
      vi.advanceTimersByTime(1000)
      expect(hls.startLoad).toHaveBeenCalledTimes(i)
    }
    fatal(ErrorTypes.NETWORK_ERROR)
    expect(host.error).toHaveBeenCalledWith('网络错误，无法恢复播放。请检查网络连接后刷新页面。')
    expect(host.stopPlayback).toHaveBeenCalledOnce()
    expect(hls.destroy).toHaveBeenCalledOnce()
    expect(media.hls).toBeNull()
  })

  it('a loaded fragment resets the counts', () => {
    const { host, media, fatal, fragment } = setUp()
    fatal(ErrorTypes.NETWORK_ERROR)
    fatal(ErrorTypes.MEDIA_ERROR)
    fragment()
    expect(media.errorRecovery).toMatchObject({ networkErrorCount: 0, mediaErrorCount: 0 })
    for (let i = 0; i < 3; ++i) fatal(ErrorTypes.NETWORK_ERROR)
    expect(host.warning).toHaveBeenLastCalledWith('网络错误，正在尝试恢复... (3/3)')
    expect(host.error).not.toHaveBeenCalled()
  })

  it('media errors recover through the library, other fatal errors end playback at once', () => {
    const { host, hls, fatal } = setUp()
    fatal(ErrorTypes.MEDIA_ERROR)
    expect(host.warning).toHaveBeenLastCalledWith('媒体错误，正在尝试恢复... (1/3)')
    vi.advanceTimersByTime(1000)
    expect(hls.recoverMediaError).toHaveBeenCalledOnce()
    fatal(ErrorTypes.OTHER_ERROR)
    expect(host.error).toHaveBeenCalledWith('播放错误: fragLoadError')
    expect(host.stopPlayback).toHaveBeenCalledOnce()
  })

  it('a recovery pending when the instance is gone does nothing', () => {
    const { media, hls, fatal } = setUp()
    fatal(ErrorTypes.NETWORK_ERROR)
    media.destroy()
    vi.advanceTimersByTime(1000)
    expect(hls.startLoad).not.toHaveBeenCalled()
  })
})

describe('releasing the media element', () => {
  it('takes nothing amiss: no element, or an engine that throws while it lets go', () => {
    expect(() => releaseMediaElement(null)).not.toThrow()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const video = document.createElement('video')
    video.setAttribute('src', 'blob:app://localhost/2')
    vi.spyOn(video, 'pause').mockImplementation(() => {})
    vi.spyOn(video, 'load').mockImplementation(() => {
      throw new Error('engine gone')
    })
    expect(() => releaseMediaElement(video)).not.toThrow()
    expect(video.hasAttribute('src')).toBe(false)
    expect(warn).toHaveBeenCalledWith('[HLS] media element not released:', expect.any(Error))
  })
})
