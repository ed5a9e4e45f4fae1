// The transcript of a video as the player reads it: the command's answer is the JSON text of a
// record whose `nice_subtitle` and `outline` are themselves JSON texts of lists.
import type { OutlineEntry, SubtitleCue } from '@/player/time'

export interface Transcript {
  cues: SubtitleCue[]
  outline: OutlineEntry[]
}

function parseList<T>(text: unknown, what: string): T[] {
  if (typeof text !== 'string' || text === '') return []
  try {
    const value: unknown = JSON.parse(text)
    if (!Array.isArray(value)) throw new TypeError('not a list')
    return value as T[]
  } catch (err) {
    console.error(what, err)
    return []
  }
}

/** The cue and outline lists of an answer of `get_transcript`; throws when it is not JSON. */
export function parseTranscript(answer: unknown): Transcript {
  const record = JSON.parse(String(answer)) as { nice_subtitle?: unknown; outline?: unknown }
  const cues = parseList<SubtitleCue>(record.nice_subtitle, 'Error parsing subtitles:').map((c) => ({
    start: c.start,
    end: c.end,
    text: c.text,
  }))
  return { cues, outline: parseList<OutlineEntry>(record.outline, 'Error parsing outline:') }
}
