import { afterEach, describe, expect, it, vi } from 'vitest'
import { ErrorDetails, ErrorTypes, type ErrorData } from 'hls.js'
import { healOnError, isSegmentBytes, serveSegment, storeSegment, type PlaybackView } from '@/player/segmentCache'
import { tableChannel } from '../channel'
import { box, concat, errorPage, mp4Fragment, noise, textBytes, transportStream } from './segments'

afterEach(() => vi.unstubAllGlobals())

const adtsFrame = () => concat(new Uint8Array([0xff, 0xf1, 0x50, 0x80, 0x02, 0x1f, 0xfc]), new Uint8Array(9))
const id3Tag = () => concat(textBytes('ID3'), new Uint8Array([4, 0, 0, 0, 0, 0, 5]), new Uint8Array(5))

describe('the shape of a segment', () => {
  const segment = transportStream(1000, 0x11)
  const fragment = mp4Fragment()
  it.each<[string, Uint8Array]>([
    ['an MPEG-TS segment', segment],
    ['the smallest MPEG-TS segment: program tables and one media packet', transportStream(3)],
    ['a fragmented MP4 media segment', fragment],
    ['a fragmented MP4 segment of one moof and mdat', concat(box('moof', box('mfhd', new Uint8Array(8))), box('mdat', new Uint8Array(99)))],
    ['a fragmented MP4 segment whose last box runs to the end (size 0)', concat(box('moof'), new Uint8Array([0, 0, 0, 0, 0x6d, 0x64, 0x61, 0x74, 1, 2, 3]))],
    ['a fragmented MP4 segment with a 64-bit box size', concat(box('moof'), new Uint8Array([0, 0, 0, 1, 0x6d, 0x64, 0x61, 0x74, 0, 0, 0, 0, 0, 0, 0, 20, 1, 2, 3, 4]))],
    ['an fMP4 initialisation segment', concat(box('ftyp', new Uint8Array(16)), box('moov', box('mvhd', new Uint8Array(100))))],
    ['packed audio: AAC in ADTS after an ID3 tag', concat(id3Tag(), adtsFrame(), adtsFrame())],
    ['packed audio: AC-3', concat(new Uint8Array([0x0b, 0x77]), new Uint8Array(100))],
    ['packed audio: MP3', concat(new Uint8Array([0xff, 0xfb, 0x90, 0x64]), new Uint8Array(400))],
    ['WebVTT subtitles', textBytes('WEBVTT\n\n00:00.000 --> 00:04.000\nhello\n')],
  ])('%s is a segment', (_name, bytes) => {
    expect(isSegmentBytes(bytes)).toBe(true)
    expect(isSegmentBytes(bytes.slice().buffer)).toBe(true)
  })

  const badSync = transportStream(10)
  badSync[188 * 6] = 0x46
  it.each<[string, Uint8Array]>([
    ['an MPEG-TS segment cut to 1000 bytes', segment.slice(0, 1000)],
    ['an MPEG-TS segment cut in its last packet', segment.slice(0, segment.length - 1)],
    ['an MPEG-TS segment with a packet out of step', badSync],
    ['two packets of MPEG-TS', transportStream(2)],
    ['a fragmented MP4 segment cut short', fragment.slice(0, fragment.length - 10)],
    ['a fragmented MP4 segment cut inside a box header', fragment.slice(0, 12 + 8 + 40 + 4)],
    ['fragmented MP4 with trailing bytes', concat(fragment, new Uint8Array(3))],
    ['an fMP4 box of no meaning (no movie fragment or movie)', box('free', new Uint8Array(50))],
    ['random bytes', noise(200_000)],
    ['random bytes of a packet\'s length', noise(188 * 40, 7)],
    ['nothing', new Uint8Array(0)],
    ['an HTML error page', errorPage],
    ['a JSON error', textBytes('{"error":"Forbidden"}')],
    ['an ID3 tag alone', id3Tag()],
  ])('%s is not a segment', (_name, bytes) => {
    expect(isSegmentBytes(bytes)).toBe(false)
  })
})

describe('serving and storing', () => {
  it('an unusable entry is removed and not served, and the key is not asked for again until stored', async () => {
    const key = 'https://h/serve-damaged.ts'
    const calls = tableChannel({
      check_cache: () => true,
      get_cache: () => transportStream(20).slice(0, 1000),
      remove_cache: () => 'success',
      cache_resource: () => null,
    })
    expect(await serveSegment(key)).toBeNull()
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('remove_cache'))
    expect(calls.map((c) => [c.name, c.args])).toEqual([
      ['check_cache', { uri: key }],
      ['get_cache', { uri: key }],
      ['remove_cache', { uri: key }],
    ])
    // The cache is not trusted with it again before the network's bytes are stored.
    expect(await serveSegment(key)).toBeNull()
    expect(calls).toHaveLength(3)
    storeSegment(key, transportStream(20))
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('cache_resource'))
    await new Promise((r) => setTimeout(r, 0))
    expect(await serveSegment(key)).toBeNull() // the stand-in still answers the damaged bytes
    expect(calls.slice(4).map((c) => c.name)).toEqual(['check_cache', 'get_cache', 'remove_cache'])
  })

  it('a good entry is served as it is', async () => {
    const bytes = mp4Fragment()
    tableChannel({ check_cache: () => true, get_cache: () => bytes })
    expect(new Uint8Array((await serveSegment('https://h/serve-good.ts'))!)).toEqual(bytes)
  })

  it.each<[string, boolean, Uint8Array]>([
    ['an MPEG-TS segment', true, transportStream(8)],
    ['a fragmented MP4 segment', true, mp4Fragment()],
    ['an HTML error page', false, errorPage],
    ['an empty answer', false, new Uint8Array(0)],
  ])('%s fetched from the network is stored: %s', async (_name, stored, bytes) => {
    const calls = tableChannel({ cache_resource: () => null })
    storeSegment('https://h/store.ts', bytes)
    await new Promise((r) => setTimeout(r, 0))
    expect(calls.map((c) => c.name)).toEqual(stored ? ['cache_resource'] : [])
  })
})

describe('healing after a library error', () => {
  // Each case has a video of its own: an entry once healed is not served from the cache again.
  const video = (name: string) => [0, 1, 2, 3].map((i) => ({ url: `https://h/heal/${name}/seg${i}.ts`, start: i * 4, duration: 4 }))
  const playback = (time: number, ahead: number, frags = video('none')): PlaybackView => ({
    fragments: () => frags,
    position: () => ({ time, ahead }),
  })
  const keyOf = (url: string) => url.split('?')[0]

  async function servedFromCache(key: string) {
    tableChannel({ check_cache: () => true, get_cache: () => transportStream(4) })
    expect(await serveSegment(key)).not.toBeNull()
  }

  function removals() {
    return tableChannel({ remove_cache: () => 'success' })
  }

  it.each([ErrorDetails.FRAG_PARSING_ERROR, ErrorDetails.FRAG_DECRYPT_ERROR, ErrorDetails.BUFFER_APPEND_ERROR])(
    'a cached fragment that the library reports with %s is removed from the cache',
    async (details) => {
      const key = `https://h/heal/${details}.ts`
      await servedFromCache(key)
      const calls = removals()
      const error = { type: ErrorTypes.MEDIA_ERROR, details, fatal: false, frag: { url: key + '?t=1' } } as unknown as ErrorData
      healOnError(error, playback(0, 0), keyOf)
      expect(calls.map((c) => [c.name, c.args])).toEqual([['remove_cache', { uri: key }]])
    },
  )

  it('a fragment that came from the network, or an error of another kind, removes nothing', async () => {
    await servedFromCache('https://h/heal/other.ts')
    const calls = removals()
    healOnError({ details: ErrorDetails.FRAG_PARSING_ERROR, frag: { url: 'https://h/heal/fresh.ts' } } as unknown as ErrorData, playback(0, 0), keyOf)
    healOnError({ details: ErrorDetails.FRAG_LOAD_ERROR, frag: { url: 'https://h/heal/other.ts' } } as unknown as ErrorData, playback(0, 0), keyOf)
    // A hole skipped in a fragment: the library reports it for good fragments after a recovery.
    healOnError({ details: ErrorDetails.BUFFER_SEEK_OVER_HOLE, frag: { url: 'https://h/heal/other.ts' } } as unknown as ErrorData, playback(0, 0), keyOf)
    expect(calls).toEqual([])
  })

  it.each<[string, number, number, number]>([
    ['at the end of the buffered media', 5.2, 2.8, 2],
    ['with nothing buffered', 8.5, 0, 2],
    ['at a fragment boundary', 3.9, 0.1, 1],
  ])('a stall %s removes the cached fragment that should have filled the buffer', async (name, time, ahead, index) => {
    const frags = video(name)
    for (const f of frags) await servedFromCache(f.url)
    const calls = removals()
    healOnError({ details: ErrorDetails.BUFFER_STALLED_ERROR, fatal: false } as unknown as ErrorData, playback(time, ahead, frags), keyOf)
    expect(calls.map((c) => c.args)).toEqual([{ uri: frags[index].url }])
  })
})
