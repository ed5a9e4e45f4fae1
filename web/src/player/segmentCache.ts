// The player's segment cache: serving a cached segment, storing one fetched from the network,
// and healing an entry that the player cannot use.
//
// The media cache keeps whatever bytes it is given, unchanged, so the player is the one that
// must tell a segment from what is not one. An entry can be damaged after it was written (a
// crash in the middle of a write, a full disk, a faulty drive), and an answer with status 200
// is not always a segment (a proxy or a server in trouble answers with an error page). Served
// as they are, such bytes stop the video at the same place on every visit, since the cache
// would answer the same bytes each time. So the bytes are checked for the shape of a segment
// before they are served or stored, and an entry that the library still cannot use (it fails
// to parse it, or playback stalls at it) is removed, so that the next load of that segment goes
// to the network.
import { ErrorDetails, type ErrorData } from 'hls.js'
import { invoke } from '@/platform'

const LOG = '[HLS] '

const TS_PACKET = 188
const TS_SYNC = 0x47
/** A transport stream that plays holds at least its program tables and one packet of media. */
const TS_MIN_PACKETS = 3

/** MPEG-TS: whole 188-byte packets, each starting with the sync byte. */
function isTransportStream(b: Uint8Array): boolean {
  if (b.length < TS_PACKET * TS_MIN_PACKETS || b.length % TS_PACKET !== 0) return false
  for (let at = 0; at < b.length; at += TS_PACKET) if (b[at] !== TS_SYNC) return false
  return true
}

function fourCc(b: Uint8Array, at: number): string {
  return String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3])
}

/**
 * Fragmented MP4 (and CMAF): top-level boxes that tile the bytes exactly, holding a movie
 * fragment with its media data (a media segment: styp, sidx, emsg, prft, moof, mdat, ...) or a
 * movie box (an initialisation segment: ftyp, moov). A cut or overwritten file breaks the walk.
 */
function isMp4Segment(b: Uint8Array): boolean {
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength)
  const types = new Set<string>()
  for (let at = 0; at < b.length; ) {
    const left = b.length - at
    if (left < 8) return false
    const type = fourCc(b, at + 4)
    if (!/^[\x20-\x7e]{4}$/.test(type)) return false
    let size = view.getUint32(at)
    let header = 8
    if (size === 1) {
      if (left < 16) return false
      size = view.getUint32(at + 8) * 2 ** 32 + view.getUint32(at + 12)
      header = 16
    } else if (size === 0) {
      size = left // the box runs to the end
    }
    if (size < header || size > left) return false
    types.add(type)
    at += size
  }
  return (types.has('moof') && types.has('mdat')) || types.has('moov')
}

/** Where the audio starts after the ID3 tags that packed audio segments begin with. */
function afterId3Tags(b: Uint8Array): number {
  let at = 0
  while (b.length - at >= 10 && b[at] === 0x49 && b[at + 1] === 0x44 && b[at + 2] === 0x33) {
    const size = ((b[at + 6] & 0x7f) << 21) | ((b[at + 7] & 0x7f) << 14) | ((b[at + 8] & 0x7f) << 7) | (b[at + 9] & 0x7f)
    at += 10 + size + (b[at + 5] & 0x10 ? 10 : 0)
  }
  return at
}

/** Packed audio: AAC in ADTS, MPEG audio (MP3) or AC-3 frames, after optional ID3 tags. */
function isPackedAudio(b: Uint8Array): boolean {
  const at = afterId3Tags(b)
  if (b.length - at < 4) return false
  const [b0, b1] = [b[at], b[at + 1]]
  const adts = b0 === 0xff && (b1 & 0xf6) === 0xf0
  const mpegAudio = b0 === 0xff && (b1 & 0xe0) === 0xe0 && (b1 & 0x06) !== 0
  const ac3 = b0 === 0x0b && b1 === 0x77
  return adts || mpegAudio || ac3
}

/** WebVTT subtitles: the signature, after an optional byte-order mark. */
function isWebVtt(b: Uint8Array): boolean {
  const at = b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf ? 3 : 0
  if (b.length - at < 6 || String.fromCharCode(...b.subarray(at, at + 6)) !== 'WEBVTT') return false
  return b.length === at + 6 || [0x20, 0x09, 0x0a, 0x0d].includes(b[at + 6])
}

/**
 * Whether bytes have the shape of a media segment of one of the formats that HLS carries. The
 * check is of framing only (it reads the packet and box headers, not the media), so it costs
 * little next to the parsing the library does anyway.
 */
export function isSegmentBytes(bytes: ArrayBuffer | Uint8Array): boolean {
  const b = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new Uint8Array(bytes)
  return isTransportStream(b) || isMp4Segment(b) || isPackedAudio(b) || isWebVtt(b)
}

export function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === '[object ArrayBuffer]'
}

/** Keys whose bytes this page has served from the cache; only those can need healing. */
const served = new Set<string>()
/** Keys whose entry proved unusable: loaded from the network until a good one is stored. */
const distrusted = new Set<string>()

/**
 * Removes an unusable entry from the cache; the segment is loaded from the network the next
 * time, and stored again from there.
 */
export function healSegment(key: string, why: string): void {
  served.delete(key)
  distrusted.add(key)
  console.warn(LOG + 'cached segment unusable (' + why + '), loading it from the network:', key)
  invoke<string>('remove_cache', { uri: key }).then(
    (answer) => {
      if (answer !== 'success') console.warn(LOG + 'cached segment not removed:', key, answer)
    },
    (err: unknown) => console.warn(LOG + 'cached segment not removed:', key, err),
  )
}

/** The cached bytes of a segment, or null when they are not there, cannot be read or are unusable. */
export async function serveSegment(key: string): Promise<ArrayBuffer | null> {
  if (distrusted.has(key)) return null
  try {
    if ((await invoke<boolean>('check_cache', { uri: key })) !== true) return null
    const bytes = await invoke<unknown>('get_cache', { uri: key })
    if (!isArrayBuffer(bytes)) {
      console.warn(LOG + 'get_cache answered no bytes for', key)
      return null
    }
    if (!isSegmentBytes(bytes)) {
      healSegment(key, bytes.byteLength + ' bytes that are not a segment')
      return null
    }
    served.add(key)
    return bytes
  } catch (err) {
    console.warn(LOG + 'media cache unavailable, loading from the network:', key, err)
  }
  return null
}

/** Stores one segment fetched from the network; what is not a segment, or fails, stays uncached. */
export function storeSegment(key: string, bytes: ArrayBuffer | Uint8Array): void {
  if (!isSegmentBytes(bytes)) {
    console.warn(LOG + 'answer is not a segment, not cached:', key)
    return
  }
  let call: Promise<unknown>
  try {
    call = invoke('cache_resource', bytes, { headers: { uri: key } })
  } catch (err) {
    // A key that a request header cannot carry.
    console.warn(LOG + 'segment not cached:', key, err)
    return
  }
  call.then(
    () => distrusted.delete(key),
    (err: unknown) => console.warn(LOG + 'segment not cached:', key, err),
  )
}

/** What healing needs to know of the playback: the fragments and where the picture stands. */
export interface PlaybackView {
  /** The main level's fragments (their address, start and duration). */
  fragments(): readonly { url: string; start: number; duration: number }[]
  /** The position of the media element, and how far it is buffered beyond it. */
  position(): { time: number; ahead: number } | null
}

/**
 * Library errors that mean a fragment's bytes could not be used. A hole skipped inside a
 * fragment is not among them: the library reports one for good fragments too, when it reloads
 * them after a media recovery.
 */
const UNUSABLE = new Set<string>([
  ErrorDetails.FRAG_PARSING_ERROR,
  ErrorDetails.FRAG_DECRYPT_ERROR,
  ErrorDetails.BUFFER_APPEND_ERROR,
])

/**
 * Heals the cached entry that a library error points at: the fragment the error names, or for a
 * stall, the fragment where the buffered media ends. The library loads that fragment again
 * (a retry after a parsing error, a reload of a fragment that buffered nothing, a new load after
 * a media recovery), and that load now goes to the network.
 */
export function healOnError(data: ErrorData, playback: PlaybackView, keyOf: (url: string) => string): void {
  if (UNUSABLE.has(data.details) && data.frag?.url) {
    const key = keyOf(data.frag.url)
    if (served.has(key)) healSegment(key, data.details)
    return
  }
  if (data.details !== ErrorDetails.BUFFER_STALLED_ERROR) return
  const at = playback.position()
  if (!at) return
  // A little past the buffered end: the fragment that should have filled the buffer from there.
  const stalled = at.time + at.ahead + 0.05
  const frag = playback.fragments().find((f) => f.start <= stalled && stalled < f.start + f.duration)
  if (!frag) return
  const key = keyOf(frag.url)
  if (served.has(key)) healSegment(key, data.details)
}
