// The transcript of a video as the player reads it: the command's answer is the JSON text of a
// record whose `nice_subtitle` and `outline` are themselves JSON texts of lists.
import type { OutlineEntry, SubtitleCue } from '@/player/time'

export interface Transcript {
  cues: SubtitleCue[]
  outline: OutlineEntry[]
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value)

/** A cue as the player keeps it; any element that is not one fails the whole list. */
function toCue(element: unknown): SubtitleCue {
  if (!isRecord(element)) throw new TypeError('a cue is no record')
  const { start, end, text } = element
  if (typeof start !== 'number' || typeof end !== 'number' || typeof text !== 'string') {
    throw new TypeError('a cue needs numbers for its times and a text')
  }
  return { start, end, text }
}

/**
 * An outline entry. Its start is shown as it is and read by the time rule, which counts
 * anything that is no time text as 0, so only an element that is no record fails the list.
 */
function toEntry(element: unknown): OutlineEntry {
  if (!isRecord(element)) throw new TypeError('an outline entry is no record')
  return element as unknown as OutlineEntry
}

/** The elements of a list held as JSON text; empty (and logged) when it cannot be read. */
function parseList<T>(text: unknown, what: string, element: (value: unknown) => T): T[] {
  if (typeof text !== 'string' || text === '') return []
  try {
    const value: unknown = JSON.parse(text)
    if (!Array.isArray(value)) throw new TypeError('not a list')
    return value.map(element)
  } catch (err) {
    console.error(what, err)
    return []
  }
}

/**
 * The cue and outline lists of an answer of `get_transcript`; throws only when the answer is not
 * JSON. A damaged list is empty without touching the other one.
 */
export function parseTranscript(answer: unknown): Transcript {
  const record: unknown = JSON.parse(String(answer))
  const fields = isRecord(record) ? record : {}
  return {
    cues: parseList(fields.nice_subtitle, 'Error parsing subtitles:', toCue),
    outline: parseList(fields.outline, 'Error parsing outline:', toEntry),
  }
}
