// The player's time rules: time texts of the outline, the m:ss form shown on screen, the resume
// rule, and which cue and chapter belong to a playback position.

export interface SubtitleCue {
  start: number
  end: number
  text: string
}

export interface OutlineEntry {
  start: string
  title: string
}

const TIME_PART = /^\d+(\.\d+)?$/

/**
 * "hh:mm:ss" or "mm:ss" in seconds; anything else counts as 0: another number of parts, a part
 * that is no plain decimal number ("0x", "1e1", " 5"), or a value that is no text at all (the
 * outline comes from the service and may hold a number or null where a time text belongs).
 */
export function parseTime(text: unknown): number {
  if (typeof text !== 'string' || !text) return 0
  const parts = text.split(':')
  if ((parts.length !== 2 && parts.length !== 3) || !parts.every((p) => TIME_PART.test(p))) return 0
  return parts.map(Number).reduce((seconds, part) => seconds * 60 + part, 0)
}

/** Minutes without an upper limit, then seconds with two digits: 5 → "0:05", 4503 → "75:03". */
export function formatTime(seconds: number): string {
  const t = Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  const minutes = Math.floor(t / 60)
  const rest = Math.floor(t % 60)
  return `${minutes}:${String(rest).padStart(2, '0')}`
}

/** The longest decimal number at the start of a text ("12.5s" → 12.5), or null without one. */
export function leadingNumber(text: string | undefined | null): number | null {
  if (!text) return null
  const match = /^[+-]?(\d+(\.\d*)?|\.\d+)/.exec(text)
  return match ? Number(match[0]) : null
}

/** A stored position is worth resuming when it lies after the start and 30 s before the end. */
export function shouldResume(position: number, duration: number): boolean {
  return position > 0 && position < duration - 30
}

/** The text of the first cue in list order that covers the time (both ends included). */
export function cueTextAt(cues: readonly SubtitleCue[], time: number): string {
  for (const cue of cues) if (cue.start <= time && time <= cue.end) return cue.text
  return ''
}

/**
 * Whether the entry at `index` is the current chapter: its start has passed and the next later
 * start (the first entry in list order that starts after it) has not.
 */
export function isCurrentChapter(outline: readonly OutlineEntry[], index: number, time: number): boolean {
  const start = parseTime(outline[index].start)
  if (start > time) return false
  const next = outline.map((entry) => parseTime(entry.start)).find((s) => s > start)
  return next === undefined || time < next
}
