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
import { serveSegment } from '@/player/segmentCache'
import { mockChannel, tableChannel } from '../channel'
import { errorPage, noise, transportStream } from './segments'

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
  })

  // first byte, load time, on time-out and on error as count / delay / maximum delay.
  const retry = (maxNumRetry: number, retryDelayMs: number, maxRetryDelayMs: number, backoff?: string) =>
    backoff ? { maxNumRetry, retryDelayMs, maxRetryDelayMs, backoff } : { maxNumRetry, retryDelayMs, maxRetryDelayMs }
  it.each<[string, number, number, object | null, object | null, boolean]>([
    ['manifestLoadPolicy', Infinity, 20000, retry(2, 0, 0), retry(1, 1000, 8000), true],
    ['playlistLoadPolicy', 10000, 20000, retry(2, 0, 0), retry(2, 1000, 8000), true],
    ['fragLoadPolicy', 10000, 120000, retry(4, 0, 0), retry(6, 1000, 8000), true],
    ['keyLoadPolicy', 8000, 20000, retry(1, 1000, 20000, 'linear'), retry(8, 1000, 20000, 'linear'), true],
    ['certLoadPolicy', 8000, 20000, null, null, true],
    ['steeringManifestLoadPolicy', 10000, 20000, retry(2, 0, 0), retry(1, 1000, 8000), true],
    ['interstitialAssetListLoadPolicy', 10000, 20000, retry(0, 0, 0), retry(0, 1000, 8000), false],
  ])('%s', (policy, maxTimeToFirstByteMs, maxLoadTimeMs, timeoutRetry, errorRetry, libraryDefault) => {
    const stated = (hlsOptions() as Record<string, unknown>)[policy]
    expect(stated).toEqual({ default: { maxTimeToFirstByteMs, maxLoadTimeMs, timeoutRetry, errorRetry } })
    if (libraryDefault) expect(stated).toEqual((Hls.DefaultConfig as unknown as Record<string, unknown>)[policy])
  })
})

/** What the library hands the loader for a segment: a context with its fragment. */
function context(url: string): LoaderContext {
  return { url, responseType: 'arraybuffer', frag: { sn: 1 } } as unknown as LoaderContext
}

/** A playlist's context: no fragment. */
function playlistContext(url: string): LoaderContext {
  return { url, responseType: 'text', type: 'manifest' } as unknown as LoaderContext
}

/** A key's context: it names the fragment it decrypts, and its key. */
function keyContext(url: string): LoaderContext {
  return { url, responseType: 'arraybuffer', frag: { sn: 1 }, keyInfo: {} } as unknown as LoaderContext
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
      const data = (ctx as LoaderContext).url.includes('.m3u8') ? '#EXTM3U' : transportStream(4, 9).buffer
      c.onSuccess({ url: (ctx as LoaderContext).url, data }, new LoadStats(), ctx as LoaderContext, null)
    })
  })

  const flush = () => new Promise((r) => setTimeout(r, 0))

  it('serves a cached segment without the network, after start_download_raw_video', async () => {
    const calls = tableChannel({
      check_cache: ({ uri }) => uri === 'https://h/seg0.ts',
      get_cache: () => transportStream(3, 1),
      start_download_raw_video: () => null,
    })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context('https://h/seg0.ts?token=x'), loaderConfig, cb)
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
    expect(network).not.toHaveBeenCalled()
    expect(new Uint8Array(cb.onSuccess.mock.calls[0][0].data)).toEqual(transportStream(3, 1))
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['check_cache', { uri: 'https://h/seg0.ts' }],
      ['get_cache', { uri: 'https://h/seg0.ts' }],
      ['start_download_raw_video', { url: 'https://h/seg0.ts?token=x' }],
    ])
  })

  it.each([
    ['a segment whose query alone holds ".ts"', context('https://h/seg?file=a.ts')],
    ['a playlist whose query holds ".ts"', playlistContext('https://h/index.m3u8?file=a.ts')],
    ['a playlist on a host holding ".ts"', playlistContext('https://cdn.tsinghua.example/hls/index.m3u8')],
    ['a playlist in a folder holding ".ts"', playlistContext('https:/h/a.ts/index.m3u8')],
    ['a key holding ".ts"', keyContext('https://h/key.ts')],
  ])('never asks the cache for %s', async (_name, ctx) => {
    const calls = tableChannel({ check_cache: () => true, get_cache: () => new Uint8Array([1]), start_download_raw_video: () => null })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(ctx, loaderConfig, cb)
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
    expect(network).toHaveBeenCalledOnce()
    expect(calls.filter((c) => c.name !== 'start_download_raw_video')).toEqual([])
  })

  it.each<[string, Uint8Array]>([
    ['cut to 1000 bytes', transportStream(40).slice(0, 1000)],
    ['random bytes', noise(188 * 40)],
    ['empty', new Uint8Array(0)],
    ['an error page', errorPage],
  ])('a cached segment that is %s is removed and loaded from the network', async (name, bytes) => {
    const key = `https://h/damaged-${name.replace(/\W/g, '-')}.ts`
    const calls = tableChannel({
      check_cache: () => true,
      get_cache: () => bytes,
      remove_cache: () => 'success',
      start_download_raw_video: () => null,
    })
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context(key + '?token=x'), loaderConfig, cb)
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
    expect(network).toHaveBeenCalledOnce()
    expect(new Uint8Array(cb.onSuccess.mock.calls[0][0].data)).toEqual(transportStream(4, 9))
    expect(calls.filter((c) => c.name === 'remove_cache').map((c) => c.args)).toEqual([{ uri: key }])
  })

  /** A channel whose start_download_raw_video answers only when the test says so. */
  function heldStartDownload() {
    let release: () => void = () => {}
    const held = new Promise<void>((r) => (release = r))
    mockChannel(async (call) => {
      if (call.name === 'start_download_raw_video') await held
      return { json: call.name === 'check_cache' ? false : null }
    })
    return () => release()
  }

  it('hands a segment to the library only once start_download_raw_video has answered', async () => {
    const answer = heldStartDownload()
    const cb = callbacks()
    new CachingLoader(Hls.DefaultConfig).load(context('https://h/seg3.ts'), loaderConfig, cb)
    await vi.waitFor(() => expect(network).toHaveBeenCalledOnce())
    await flush()
    expect(cb.onSuccess).not.toHaveBeenCalled()
    answer()
    await vi.waitFor(() => expect(cb.onSuccess).toHaveBeenCalledOnce())
  })

  it('an abort after the network answered, before start_download_raw_video did, is the one outcome', async () => {
    const answer = heldStartDownload()
    const cb = callbacks()
    const loader = new CachingLoader(Hls.DefaultConfig)
    loader.load(context('https://h/seg4.ts'), loaderConfig, cb)
    await vi.waitFor(() => expect(network).toHaveBeenCalledOnce())
    loader.abort()
    answer()
    await flush()
    await flush()
    expect(cb.onAbort).toHaveBeenCalledOnce()
    expect(cb.onSuccess).not.toHaveBeenCalled()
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
    const asked = new Promise<boolean>((r) => (answer = r))
    mockChannel(async () => ({ json: await asked }))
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
  // The network of the library's own loader: each request waits until the test answers it.
  class FakeXhr extends EventTarget {
    static last: FakeXhr | null = null
    readyState = 0
    status = 0
    statusText = ''
    responseType = ''
    response: unknown = null
    responseText = ''
    responseURL = ''
    onreadystatechange: (() => void) | null = null
    onprogress: (() => void) | null = null
    open(_method: string, url: string) {
      this.readyState = 1
      this.responseURL = url
    }
    setRequestHeader() {}
    send() {
      FakeXhr.last = this
    }
    abort() {}
    getResponseHeader() {
      return null
    }
    finish(status: number, body: unknown) {
      this.readyState = 4
      this.status = status
      this.response = body
      if (typeof body === 'string') this.responseText = body
      this.onreadystatechange?.()
      this.dispatchEvent(new Event('load'))
    }
  }
  installRequestHook(FakeXhr as unknown as typeof XMLHttpRequest)
  beforeEach(() => vi.stubGlobal('XMLHttpRequest', FakeXhr))
  afterEach(() => vi.unstubAllGlobals())

  async function fetchThrough(ctx: LoaderContext, status: number, body: unknown) {
    const calls = tableChannel({ check_cache: () => false, cache_resource: () => null, start_download_raw_video: () => null })
    const cb = callbacks()
    const config = { timeout: 0, loadPolicy: { ...Hls.DefaultConfig.fragLoadPolicy.default, errorRetry: null } }
    new CachingLoader(Hls.DefaultConfig).load(ctx, config as never, cb)
    await vi.waitFor(() => expect(FakeXhr.last?.responseURL).toBe(ctx.url))
    FakeXhr.last!.finish(status, body)
    FakeXhr.last = null
    await new Promise((r) => setTimeout(r, 0))
    return calls.filter((c) => c.name === 'cache_resource')
  }

  const BYTES = transportStream(5, 7).buffer
  it.each([
    ['https://h/seg0.ts?token=1', 200, 'https://h/seg0.ts'],
    ['https://h/seg0.ts?token=2', 299, 'https://h/seg0.ts'],
    ['https://h/seg?file=a.ts', 200, 'https://h/seg'],
    ['https://h/seg0.ts', 199, null],
    ['https://h/seg0.ts', 300, null],
    ['https://h/seg0.ts', 304, null],
    ['https://h/seg0.ts', 403, null],
    ['https://h/seg0.ts', 404, null],
    ['https://h/seg0.m4s', 200, null],
  ])('a segment %s answered %d is stored under %j', async (url, status, key) => {
    const stores = await fetchThrough(context(url), status, BYTES)
    if (key === null) {
      expect(stores).toEqual([])
    } else {
      expect(stores).toHaveLength(1)
      expect(stores[0].headers.get('uri')).toBe(key)
      expect(stores[0].args).toEqual(transportStream(5, 7))
    }
  })

  it.each<[string, Uint8Array]>([
    ['an HTML error page', errorPage],
    ['an empty body', new Uint8Array(0)],
    ['a body cut inside a packet', transportStream(5).slice(0, 900)],
  ])('a segment answered 200 with %s is not stored', async (_name, body) => {
    expect(await fetchThrough(context('https://h/seg7.ts'), 200, body.buffer)).toEqual([])
  })

  it.each([
    ['a playlist on a host holding ".ts"', playlistContext('https://cdn.tsinghua.example/hls/index.m3u8'), '#EXTM3U\n'],
    ['a playlist whose query holds ".ts"', playlistContext('https://h/index.m3u8?file=a.ts'), '#EXTM3U\n'],
    ['a key holding ".ts"', keyContext('https://h/key.ts'), BYTES],
  ])('%s is never stored', async (_name, ctx, body) => {
    expect(await fetchThrough(ctx, 200, body)).toEqual([])
  })

  it('a request of the page that is not the library\'s segment is not stored', async () => {
    const calls = tableChannel({ cache_resource: () => null })
    const xhr = new FakeXhr()
    xhr.open('GET', 'https://h/seg0.ts')
    xhr.send()
    xhr.finish(200, BYTES)
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toEqual([])
  })
})

describe('playlist addresses', () => {
  // The library itself resolves the playlist's addresses; only the network is stood in for.
  const PLAYLIST = [
    '#EXTM3U',
    '#EXT-X-TARGETDURATION:4',
    '#EXT-X-KEY:METHOD=AES-128,URI="/keys/k1"',
    '#EXTINF:4,',
    'seg1.ts',
    '#EXTINF:4,',
    '/abs/seg2.ts?t=1',
    '#EXTINF:4,',
    'https://other.example/seg3.ts',
    '#EXTINF:4,',
    '../../up.ts',
    '#EXTINF:4,',
    '//cdn.example/seg5.ts',
    '#EXT-X-ENDLIST',
  ].join('\n')

  async function resolved(address: string) {
    vi.spyOn(Object.getPrototypeOf(CachingLoader.prototype), 'load').mockImplementation(function (
      this: unknown,
      ctx: unknown,
      _config: unknown,
      cb: unknown,
    ) {
      const c = ctx as LoaderContext
      ;(cb as LoaderCallbacks<LoaderContext>).onSuccess({ url: c.url, data: PLAYLIST }, new LoadStats(), c, null)
    })
    tableChannel({})
    const hls = new Hls({ ...hlsOptions(), enableWorker: false })
    try {
      const loaded = new Promise<{ fragments: { url: string; decryptdata: { uri: string } | null }[] }>((resolve) =>
        hls.on(Hls.Events.LEVEL_LOADED, (_e, data) => resolve(data.details as never)),
      )
      hls.loadSource(address)
      return await loaded
    } finally {
      hls.destroy()
    }
  }

  // The prepared form keeps the playlist's host for addresses relative to the root; an ordinary
  // address is left to the library alone.
  it.each([
    ['https:/host/hls/a/index.m3u8', 'https:/host'],
    ['https://host/hls/a/index.m3u8', 'https://host'],
  ])('%s: every address on its host', async (address, origin) => {
    const details = await resolved(address)
    expect(details.fragments.map((f) => f.url)).toEqual([
      `${origin}/hls/a/seg1.ts`,
      `${origin}/abs/seg2.ts?t=1`,
      'https://other.example/seg3.ts',
      `${origin}/up.ts`,
      'https://cdn.example/seg5.ts',
    ])
    expect(details.fragments[0].decryptdata?.uri).toBe(`${origin}/keys/k1`)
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

  it('a cached fragment that the library cannot parse is removed from the cache before the library retries it', async () => {
    const key = 'https://h/unparsable.ts'
    tableChannel({ check_cache: () => true, get_cache: () => transportStream(6) })
    expect(await serveSegment(key)).not.toBeNull()
    const calls = tableChannel({ remove_cache: () => 'success' })
    const { hls } = setUp()
    hls.handlers.get('hlsError')!('hlsError', {
      type: ErrorTypes.MEDIA_ERROR,
      details: 'fragParsingError',
      fatal: false,
      frag: { url: key + '?token=1' },
    })
    expect(calls.map((c) => [c.name, c.args])).toEqual([['remove_cache', { uri: key }]])
  })

  it('a media recovery attaches the element again without loading the address again', () => {
    const { hls, fatal } = setUp()
    const attached = () => hls.handlers.get('hlsMediaAttached')!('hlsMediaAttached', {})
    attached()
    expect(hls.loadSource).toHaveBeenCalledOnce()
    fatal(ErrorTypes.MEDIA_ERROR)
    vi.advanceTimersByTime(1000)
    expect(hls.recoverMediaError).toHaveBeenCalledOnce()
    // The library reports the element attached again once the recovery has attached it.
    attached()
    expect(hls.loadSource).toHaveBeenCalledOnce()
  })

  it('a recovery pending when the instance is gone does nothing, and its timer goes with it', () => {
    const { media, hls, fatal } = setUp()
    fatal(ErrorTypes.NETWORK_ERROR)
    fatal(ErrorTypes.MEDIA_ERROR)
    expect(vi.getTimerCount()).toBe(2)
    media.destroy()
    // A timer left behind would hold the destroyed instance, and all it reaches, for its delay.
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(1000)
    expect(hls.startLoad).not.toHaveBeenCalled()
    expect(hls.recoverMediaError).not.toHaveBeenCalled()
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
