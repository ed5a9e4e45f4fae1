// Media loading of the player: the address to play, the HLS library on the media element, the
// segment cache in front of the network, and the way back after fatal playback errors.
//
// Segments go through two pieces. The loader asks the segment cache before a segment goes to the
// network and serves a hit without it; the request hook, which sees every XHR of the page,
// hands each segment that did come from the network to the cache. A segment served from the
// cache never reaches the network, so it is not stored again. What the cache serves, stores
// and heals is its own module (segmentCache.ts).
import Hls, {
  ErrorTypes,
  Events,
  LoadStats,
  type ErrorData,
  type FragLoadedData,
  type HlsConfig,
  type Loader,
  type LoaderCallbacks,
  type LoaderConfiguration,
  type LoaderContext,
  type LoaderResponse,
  type LoaderStats,
} from 'hls.js'
import { invoke } from '@/platform'
import { healOnError, isArrayBuffer, serveSegment, storeSegment, type PlaybackView } from './segmentCache'

const LOG = '[HLS] '

/** The cache key of an address: everything before the first "?". */
export function cacheKey(url: string): string {
  const q = url.indexOf('?')
  return q < 0 ? url : url.slice(0, q)
}

/** Among the library's fragments, segments are told apart by ".ts" anywhere in the text tested. */
export function isSegment(text: string): boolean {
  return text.includes('.ts')
}

/**
 * Whether the library is loading a media fragment. Only fragments are cached: a playlist whose
 * address holds ".ts" (a host such as cdn.tsinghua.example) served from the cache as bytes stops
 * the video, so the address alone does not decide. A key's context names its fragment too, but
 * also carries the key.
 */
export function isFragmentLoad(context: LoaderContext): boolean {
  const c = context as LoaderContext & { frag?: unknown; keyInfo?: unknown }
  return c.frag != null && c.keyInfo === undefined
}

/**
 * The address to play: percent-decoded once (a malformed escape throws, and the screen reports
 * it), then, unless it is an object address, its first "//" made a single "/". The web view still
 * reads the same host from "https:/host/...", and the library keeps that form when it resolves the
 * playlist's relative addresses, so the segments' cache keys carry it too.
 */
export function prepareAddress(address: string): string {
  const decoded = decodeURIComponent(address)
  if (decoded.startsWith('blob:') || !decoded.includes('//')) return decoded
  return decoded.replace('//', '/')
}

// "https:/host/..." as address preparation leaves it: scheme, single slash, host, path.
const PREPARED = /^([a-z][a-z\d+.-]*:\/)(?!\/)([^/?#]*)([^?#]*)/i
const HAS_SCHEME = /^[a-z][a-z\d+.-]*:/i

/** The path with its "." and ".." segments worked out, never above the root. */
function removeDotSegments(path: string): string {
  const segments = path.split('/').slice(1)
  const out: string[] = []
  segments.forEach((segment, i) => {
    const last = i === segments.length - 1
    if (segment === '..') out.pop()
    if (segment === '.' || segment === '..') {
      if (last) out.push('')
    } else {
      out.push(segment)
    }
  })
  return '/' + out.join('/')
}

/**
 * A playlist's relative address against a playlist address in the prepared form. The library
 * reads "https:/host/a/index.m3u8" as a path without a host, so "/abs/seg2.ts" would become
 * "https:/abs/seg2.ts", on the host "abs". Resolved here instead, on the playlist's host and in
 * the same prepared form, so an ordinary relative address comes out exactly as the library would
 * have made it. Absolute and protocol-relative addresses stay as they are.
 */
export function resolveOnHost(uri: string, base: string): string {
  const m = PREPARED.exec(base)
  if (!m || uri === '' || HAS_SCHEME.test(uri) || uri.startsWith('//')) return uri
  const [, scheme, host, basePath] = m
  const split = uri.search(/[?#]/)
  const path = split < 0 ? uri : uri.slice(0, split)
  if (path === '') return uri
  const dir = basePath.slice(0, basePath.lastIndexOf('/') + 1) || '/'
  return scheme + host + removeDotSegments(path.startsWith('/') ? path : dir + path) + (split < 0 ? '' : uri.slice(split))
}

/** The playlist text with its relative addresses (lines and URI attributes) resolved on its host. */
export function anchorPlaylist(text: string, base: string): string {
  if (!PREPARED.test(base)) return text
  return text
    .split('\n')
    .map((line) => {
      const uri = line.trim()
      if (uri === '') return line
      if (uri.startsWith('#')) return line.replace(/URI="([^"]*)"/g, (_all, u: string) => `URI="${resolveOnHost(u, base)}"`)
      const resolved = resolveOnHost(uri, base)
      return resolved === uri ? line : resolved + (line.endsWith('\r') ? '\r' : '')
    })
    .join('\n')
}

type LoaderClass = new (config: HlsConfig) => Loader<LoaderContext>
const DefaultLoader = Hls.DefaultConfig.loader as unknown as LoaderClass

/** The parts of the library's XHR loader that the caching loader works with. */
interface XhrInternals {
  loader: XMLHttpRequest | null
  loadInternal(): void
}

/** Requests that the library opened for a fragment: the only ones the request hook stores. */
const fragmentRequests = new WeakSet<XMLHttpRequest>()

/**
 * The library's XHR loader with the media cache in front of it. It must answer the library for
 * every request, once: a cache that cannot be asked or read sends the request to the network,
 * and an abort that comes after the network answered is the request's one outcome.
 */
export class CachingLoader extends DefaultLoader {
  private gone = false
  private fragment = false
  /** The library's callbacks until the request has had its one outcome. */
  private owed: { context: LoaderContext; callbacks: LoaderCallbacks<LoaderContext> } | null = null

  load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
    this.fragment = isFragmentLoad(context)
    this.owed = { context, callbacks }
    const settle = () => {
      if (this.gone || this.owed === null) return false
      this.owed = null
      return true
    }
    const replaced: LoaderCallbacks<LoaderContext> = {
      ...callbacks,
      onSuccess: (response, stats, ctx, details) => {
        if (!isArrayBuffer(response.data)) {
          if (!settle()) return
          if (typeof response.data === 'string' && !this.fragment) {
            // The library resolves the playlist's addresses against its answer's address.
            const base = response.url && !response.url.startsWith('data:') ? response.url : context.url
            response = { ...response, data: anchorPlaylist(response.data, base) }
          }
          callbacks.onSuccess(response, stats, ctx, details)
          return
        }
        invoke('start_download_raw_video', { url: context.url })
          .catch((err: unknown) => console.warn(LOG + 'start_download_raw_video failed:', err))
          .then(() => {
            if (settle()) callbacks.onSuccess(response, stats, ctx, details)
          })
      },
      onError: (...args) => {
        if (settle()) callbacks.onError(...args)
      },
      onTimeout: (...args) => {
        if (settle()) callbacks.onTimeout(...args)
      },
      onAbort: (...args) => {
        if (settle()) callbacks.onAbort?.(...args)
      },
    }
    void this.start(context, config, replaced)
  }

  private async start(
    context: LoaderContext,
    config: LoaderConfiguration,
    callbacks: LoaderCallbacks<LoaderContext>,
  ): Promise<void> {
    const key = cacheKey(context.url)
    const started = performance.now()
    if (this.fragment && isSegment(key)) {
      const bytes = await serveSegment(key)
      if (this.gone || this.owed === null) return
      if (bytes) {
        const stats = this.stats as LoaderStats
        stats.loading.start = started
        stats.loading.first = stats.loading.end = performance.now()
        stats.loaded = stats.total = bytes.byteLength
        const response: LoaderResponse = { url: context.url, data: bytes, code: 200 }
        callbacks.onSuccess(response, new LoadStats(), context, null)
        return
      }
    }
    if (this.gone || this.owed === null) return
    super.load(context, config, callbacks)
  }

  /** Each network attempt (retries included) opens a new request; the hook must know it. */
  loadInternal(): void {
    ;(DefaultLoader.prototype as unknown as XhrInternals).loadInternal.call(this)
    const xhr = (this as unknown as XhrInternals).loader
    if (this.fragment && xhr) fragmentRequests.add(xhr)
  }

  abort(): void {
    const owed = this.owed
    // Ends a network request under way; the library hears of it through the replaced callbacks.
    super.abort()
    if (owed && this.owed === owed) {
      // No network request had it to tell: the cache was being asked, or the answer was waiting
      // for start_download_raw_video. The library still hears about it once.
      this.owed = null
      const stats = this.stats as LoaderStats
      stats.aborted = true
      owed.callbacks.onAbort?.(stats, owed.context, null)
    }
  }

  destroy(): void {
    this.gone = true
    this.owed = null
    super.destroy()
  }
}

/**
 * The answer's bytes as they came. A text answer is not stored: its raw bytes are gone once it
 * was decoded, and fragments are always asked for as bytes.
 */
function bodyBytes(xhr: XMLHttpRequest): ArrayBuffer | Uint8Array | null {
  const body: unknown = xhr.response
  if (isArrayBuffer(body)) return body
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength)
  return null
}

const openedAddress = new WeakMap<XMLHttpRequest, string>()
let hookInstalled = false

/**
 * Watches every XHR of the page and stores each successful segment response in the media
 * cache: a request the library opened for a fragment whose address holds ".ts". Installed
 * once, the first time the player is set up, and kept for the page's life.
 */
export function installRequestHook(target: typeof XMLHttpRequest = XMLHttpRequest): void {
  if (hookInstalled) return
  hookInstalled = true
  const proto = target.prototype
  const open = proto.open as (this: XMLHttpRequest, ...args: unknown[]) => void
  const send = proto.send
  proto.open = function (this: XMLHttpRequest, ...args: unknown[]) {
    openedAddress.set(this, String(args[1]))
    return open.apply(this, args)
  } as typeof proto.open
  proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
    this.addEventListener('load', () => {
      const address = openedAddress.get(this)
      if (
        address !== undefined &&
        fragmentRequests.has(this) &&
        isSegment(address) &&
        this.status >= 200 &&
        this.status <= 299
      ) {
        const bytes = bodyBytes(this)
        if (bytes) storeSegment(cacheKey(address), bytes)
      }
    })
    return send.call(this, body)
  }
}

const retryNone = { maxNumRetry: 0, retryDelayMs: 0, maxRetryDelayMs: 0 }

/** The library's options; everything not named keeps the library's default. */
export function hlsOptions(): Partial<HlsConfig> {
  return {
    debug: false,
    enableWorker: true,
    lowLatencyMode: true,
    maxBufferLength: 10,
    maxMaxBufferLength: 15,
    loader: CachingLoader as unknown as HlsConfig['loader'],
    manifestLoadPolicy: {
      default: {
        maxTimeToFirstByteMs: Infinity,
        maxLoadTimeMs: 20000,
        timeoutRetry: { maxNumRetry: 2, retryDelayMs: 0, maxRetryDelayMs: 0 },
        errorRetry: { maxNumRetry: 1, retryDelayMs: 1000, maxRetryDelayMs: 8000 },
      },
    },
    playlistLoadPolicy: {
      default: {
        maxTimeToFirstByteMs: 10000,
        maxLoadTimeMs: 20000,
        timeoutRetry: { maxNumRetry: 2, retryDelayMs: 0, maxRetryDelayMs: 0 },
        errorRetry: { maxNumRetry: 2, retryDelayMs: 1000, maxRetryDelayMs: 8000 },
      },
    },
    fragLoadPolicy: {
      default: {
        maxTimeToFirstByteMs: 10000,
        maxLoadTimeMs: 120000,
        timeoutRetry: { maxNumRetry: 4, retryDelayMs: 0, maxRetryDelayMs: 0 },
        errorRetry: { maxNumRetry: 6, retryDelayMs: 1000, maxRetryDelayMs: 8000 },
      },
    },
    keyLoadPolicy: {
      default: {
        maxTimeToFirstByteMs: 8000,
        maxLoadTimeMs: 20000,
        timeoutRetry: { maxNumRetry: 1, retryDelayMs: 1000, maxRetryDelayMs: 20000, backoff: 'linear' },
        errorRetry: { maxNumRetry: 8, retryDelayMs: 1000, maxRetryDelayMs: 20000, backoff: 'linear' },
      },
    },
    certLoadPolicy: {
      default: { maxTimeToFirstByteMs: 8000, maxLoadTimeMs: 20000, timeoutRetry: null, errorRetry: null },
    },
    steeringManifestLoadPolicy: {
      default: {
        maxTimeToFirstByteMs: 10000,
        maxLoadTimeMs: 20000,
        timeoutRetry: { maxNumRetry: 2, retryDelayMs: 0, maxRetryDelayMs: 0 },
        errorRetry: { maxNumRetry: 1, retryDelayMs: 1000, maxRetryDelayMs: 8000 },
      },
    },
    // Not a policy of this library version; stated so that a later one behaves the same.
    ...({
      interstitialAssetListLoadPolicy: {
        default: {
          maxTimeToFirstByteMs: 10000,
          maxLoadTimeMs: 20000,
          timeoutRetry: retryNone,
          errorRetry: { maxNumRetry: 0, retryDelayMs: 1000, maxRetryDelayMs: 8000 },
        },
      },
    } as Partial<HlsConfig>),
  }
}

/**
 * Lets the web engine drop what it holds for a media element that the screen no longer shows:
 * its pipeline, decoders and decoded frames. The engine would otherwise keep them until the
 * detached element is collected, which can be many visits later. Called after the library
 * instance is gone, so that no library code reaches the element afterwards.
 */
export function releaseMediaElement(video: HTMLMediaElement | null): void {
  if (!video) return
  try {
    video.pause()
    video.removeAttribute('src')
    for (const source of Array.from(video.querySelectorAll('source'))) source.remove()
    video.load()
  } catch (err) {
    console.warn(LOG + 'media element not released:', err)
  }
}

/** The playback as the segment cache's healing sees it. */
function playbackView(hls: Hls): PlaybackView {
  return {
    fragments: () => hls.levels?.[hls.currentLevel]?.details?.fragments ?? [],
    position: () => {
      const media = hls.media
      if (!media) return null
      const time = media.currentTime
      const b = media.buffered
      for (let i = 0; i < b.length; ++i) if (b.start(i) <= time && time <= b.end(i)) return { time, ahead: b.end(i) - time }
      return { time, ahead: 0 }
    },
  }
}

/** What the player screen does for the media loading. */
export interface PlaybackHost {
  warning(message: string): void
  error(message: string): void
  /** The screen's part of the clean-up: pause, playing := false, stop its timers. */
  stopPlayback(): void
}

export interface ErrorRecovery {
  networkErrorCount: number
  mediaErrorCount: number
  maxRetries: number
}

/** The HLS library on one media element, with the error recovery of the player screen. */
export class PlayerMedia {
  hls: Hls | null = null
  readonly errorRecovery: ErrorRecovery = { networkErrorCount: 0, mediaErrorCount: 0, maxRetries: 3 }
  /** Recovery steps waiting for their delay; each holds its instance until it runs. */
  private readonly pending = new Set<ReturnType<typeof setTimeout>>()

  constructor(
    private readonly host: PlaybackHost,
    private readonly library: typeof Hls = Hls,
  ) {}

  /** Creates the library instance for the element and the prepared address. */
  create(video: HTMLMediaElement, url: string): void {
    this.destroy()
    this.resetCounts()
    const Library = this.library
    if (Library.isSupported()) {
      console.log(LOG + 'Creating instance for', url)
      const hls = new Library(hlsOptions())
      // A media recovery attaches the element again; the address is loaded once, on the first.
      let loaded = false
      hls.on(Events.MEDIA_ATTACHED, () => {
        if (loaded) return
        loaded = true
        console.log(LOG + 'Media attached, loading', url)
        try {
          hls.loadSource(url)
        } catch (err) {
          console.error(LOG + 'Error loading source:', err)
          if (this.hls === hls) this.destroy()
        }
      })
      hls.on(Events.MANIFEST_PARSED, (_event, data) => {
        console.log(
          LOG + 'Manifest parsed: levels',
          data.levels.length,
          'audio tracks',
          data.audioTracks.length,
          'subtitle tracks',
          data.subtitleTracks.length,
        )
      })
      hls.on(Events.ERROR, (_event, data) => this.onError(data))
      hls.on(Events.FRAG_LOADED, (_event, data) => this.onFragLoaded(data))
      hls.attachMedia(video)
      console.log(LOG + 'Attaching media')
      this.hls = hls
    } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
      // The platform plays HLS itself: no loader, no cache, no recovery.
      video.src = url
    } else {
      console.log('HLS is not supported in this browser.')
    }
  }

  destroy(): void {
    // A recovery for an instance that is gone would do nothing; its timer would only keep the
    // instance, and the media element and buffers that it reaches, alive for its delay.
    for (const id of this.pending) clearTimeout(id)
    this.pending.clear()
    const hls = this.hls
    this.hls = null
    if (!hls) return
    try {
      hls.destroy()
    } catch (err) {
      console.error('Error destroying HLS instance:', err)
    }
  }

  private resetCounts(): void {
    this.errorRecovery.networkErrorCount = 0
    this.errorRecovery.mediaErrorCount = 0
  }

  onFragLoaded(data: FragLoadedData): void {
    const f = data.frag
    console.log(LOG + 'Fragment loaded:', f.url, 'duration', f.duration, 'level', f.level, 'sn', f.sn, 'start', f.start)
    const r = this.errorRecovery
    if (r.networkErrorCount > 0 || r.mediaErrorCount > 0) this.resetCounts()
  }

  onError(data: ErrorData): void {
    console.log(LOG + 'Error:', data.type, data.details, 'fatal:', data.fatal)
    // First the cache: a recovery, or the library's own retry, must not be served the same
    // unusable bytes again.
    if (this.hls) healOnError(data, playbackView(this.hls), cacheKey)
    if (!data.fatal) {
      console.log(LOG + '非致命错误:', data.details)
      return
    }
    const r = this.errorRecovery
    if (data.type === ErrorTypes.NETWORK_ERROR) {
      r.networkErrorCount += 1
      if (r.networkErrorCount <= r.maxRetries) {
        this.host.warning(`网络错误，正在尝试恢复... (${r.networkErrorCount}/${r.maxRetries})`)
        this.later((hls) => hls.startLoad())
      } else {
        this.host.error('网络错误，无法恢复播放。请检查网络连接后刷新页面。')
        this.cleanUp()
      }
    } else if (data.type === ErrorTypes.MEDIA_ERROR) {
      r.mediaErrorCount += 1
      if (r.mediaErrorCount <= r.maxRetries) {
        this.host.warning(`媒体错误，正在尝试恢复... (${r.mediaErrorCount}/${r.maxRetries})`)
        this.later((hls) => hls.recoverMediaError())
      } else {
        this.host.error('媒体错误，无法恢复播放。请刷新页面重试。')
        this.cleanUp()
      }
    } else {
      this.host.error('播放错误: ' + (data.details || '未知错误'))
      this.cleanUp()
    }
  }

  /** A recovery step a second later, dropped when the instance is gone by then. */
  private later(step: (hls: Hls) => void): void {
    const hls = this.hls
    const id = setTimeout(() => {
      this.pending.delete(id)
      if (hls && this.hls === hls) step(hls)
    }, 1000)
    this.pending.add(id)
  }

  private cleanUp(): void {
    console.log('Cleaning up after fatal error')
    this.host.stopPlayback()
    this.destroy()
  }
}
