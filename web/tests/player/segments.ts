// Bytes in the shape of media segments (framing only: packet and box headers around filler),
// and the damaged forms a cache entry can take.

/** An MPEG-TS segment: `packets` packets of 188 bytes, each after the sync byte filled with `fill`. */
export function transportStream(packets: number, fill = 0xff): Uint8Array {
  const b = new Uint8Array(packets * 188).fill(fill)
  for (let at = 0; at < b.length; at += 188) b[at] = 0x47
  return b
}

/** One ISO BMFF box: its 32-bit size, its type and its content. */
export function box(type: string, content: Uint8Array = new Uint8Array(0)): Uint8Array {
  const b = new Uint8Array(8 + content.length)
  new DataView(b.buffer).setUint32(0, b.length)
  for (let i = 0; i < 4; ++i) b[4 + i] = type.charCodeAt(i)
  b.set(content, 8)
  return b
}

export function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

/** A fragmented MP4 media segment: styp, sidx, then a movie fragment and its media data. */
export function mp4Fragment(): Uint8Array {
  return concat(
    box('styp', new Uint8Array(12)),
    box('sidx', new Uint8Array(32)),
    box('moof', concat(box('mfhd', new Uint8Array(8)), box('traf', new Uint8Array(40)))),
    box('mdat', new Uint8Array(3000).fill(0x21)),
  )
}

/** Bytes of no meaning, the same on every run. */
export function noise(length: number, seed = 12345): Uint8Array {
  const b = new Uint8Array(length)
  let x = seed
  for (let i = 0; i < length; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    b[i] = x >>> 24
  }
  return b
}

/** Text as bytes of this realm (the encoder's own arrays come from another in the test DOM). */
export function textBytes(text: string): Uint8Array {
  return new Uint8Array(new TextEncoder().encode(text))
}

export const errorPage = textBytes(
  '<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>\n',
)
