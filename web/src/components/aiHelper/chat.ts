// The AI helper's conversation and chat request: what is sent about the moment of the video, where
// it is sent, how the answer's links are read, and how the stored conversation is read back.
import { Marked } from 'marked'
import { createMarked } from '@/markdown'
import { parseTime, type OutlineEntry, type SubtitleCue } from '@/player/time'
import type { PlaylistItem } from '@/api'

export interface ChatMessage {
  isUser: boolean
  /** Markdown text. */
  text: string
  timestamp: Date
}

export interface VideoContext {
  videoTitle: string
  currentTime: string
  currentChapter: string
  nextChapter: string | null
  currentSubtitles: string[]
  contextSubtitles: string[]
}

export interface ChatRequest {
  section_ids: string[]
  course_ids: string[]
  messages: { role: 'user'; content: string }[]
  context: VideoContext
}

/** Questions a conversation may hold; only a reset starts the count again. */
export const MAX_QUESTIONS = 10

export const STOP_MARK = '*回复已手动终止*'

export function greeting(videoTitle: string): ChatMessage {
  return {
    isUser: false,
    text: '你好！我是 AI 助手，可以帮你解答关于课程内容的问题。你现在正在观看的是：' + videoTitle,
    timestamp: new Date(),
  }
}

/** Hours unpadded, minutes and seconds with two digits: 65 → "0:01:05", 3725 → "1:02:05". */
export function formatClock(seconds: number): string {
  const t = Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  const two = (n: number) => String(Math.floor(n)).padStart(2, '0')
  return `${Math.floor(t / 3600)}:${two((t % 3600) / 60)}:${two(t % 60)}`
}

/** The time under a message: a 24-hour clock time, hours and minutes only. */
export function messageTime(timestamp: Date): string {
  return timestamp.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })
}

/** What the request tells the service about the moment of the video at `time`. */
export function buildVideoContext(
  videoTitle: string,
  time: number,
  outline: readonly OutlineEntry[],
  cues: readonly SubtitleCue[],
): VideoContext {
  let currentChapter = '课程开始'
  let nextChapter: string | null = null
  for (const entry of outline) {
    if (parseTime(entry.start) <= time) {
      currentChapter = entry.title
    } else {
      nextChapter = entry.title ? entry.title : null
      break
    }
  }
  const covers = (cue: SubtitleCue) => cue.start <= time && time <= cue.end
  const currentSubtitles = cues.filter(covers).map((cue) => cue.text)
  const index = cues.findIndex(covers)
  const contextSubtitles: string[] = []
  if (index >= 0) {
    for (let i = Math.max(0, index - 2); i <= Math.min(cues.length - 1, index + 2); i++) {
      if (i !== index) contextSubtitles.push(cues[i].text)
    }
  }
  return {
    videoTitle,
    currentTime: formatClock(time),
    currentChapter,
    nextChapter,
    currentSubtitles,
    contextSubtitles,
  }
}

/**
 * The request for a question about the video of `sectionId`, or null when the catalogue does not
 * hold that section. The course is the one of the section's first catalogue entry, and every
 * section of that course goes along, in catalogue order.
 */
export function buildChatRequest(
  question: string,
  sectionId: string,
  courseInput: string,
  playlist: readonly PlaylistItem[],
  context: VideoContext,
): ChatRequest | null {
  const entry = playlist.find((item) => item.section_id === sectionId)
  if (!entry) return null
  return {
    section_ids: playlist.filter((item) => item.course_id === entry.course_id).map((item) => item.section_id),
    course_ids: [courseInput],
    messages: [{ role: 'user', content: question }],
    context,
  }
}

const ACCESS_POINT = /^[A-Za-z0-9]{1,8}$/

/**
 * The chat endpoint for the stored access point: the main API host for "main" (or nothing
 * stored), else the access point's host under the service's base domain. A stored value that is
 * not an access point name is refused, so that it can never point the request (and the user
 * token with it) at another host or path.
 */
export function chatUrl(endpoint: string, mainApiHost: string): string {
  const name = endpoint === '' ? 'main' : endpoint
  if (name === 'main') return `https://${mainApiHost}/ai/chat-stream`
  if (!ACCESS_POINT.test(name)) throw new Error(`not an access point: ${name}`)
  const baseDomain = mainApiHost.slice(mainApiHost.indexOf('.') + 1)
  return `https://${name}.${baseDomain}/ai/chat-stream`
}

export interface VideoLink {
  sectionId: string
  /** The position handed on to the player as its start time: a plain decimal number. */
  positionText: string
  seconds: number
}

/** A plain decimal number of seconds, as the player reads a start time: no sign, no exponent. */
const PLAIN_DECIMAL = /^(\d+(\.\d*)?|\.\d+)$/

/**
 * A link target of the form "section!seconds": the section before the first "!", the position
 * between the first and the second. A position that is no plain decimal number ("0x1e", "1e2",
 * "-5", nothing) is position 0, here and in the start time given to the player, so that the
 * confirmation and the player agree. Null for a target without "!".
 */
export function parseVideoLink(target: string | null): VideoLink | null {
  if (target === null || !target.includes('!')) return null
  const [sectionId, written = ''] = target.split('!')
  const positionText = PLAIN_DECIMAL.test(written) ? written : '0'
  return { sectionId, positionText, seconds: Number(positionText) }
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

/** The classes that the answers' renderer writes beside the highlighting ones. */
export const ANSWER_CLASSES = ['detail-link']

/**
 * The answers' renderer: a link whose target holds "!" becomes a chip (class `detail-link`) that
 * the message list's own click listener acts on; every other link renders as usual.
 */
export function createAnswerMarked(): Marked {
  return createMarked({
    renderer: {
      link(token) {
        if (!token.href.includes('!')) return false
        const title = token.title ? ` title="${escapeAttribute(token.title)}"` : ''
        const text = this.parser.parseInline(token.tokens)
        return `<a href="${escapeAttribute(token.href)}" class="detail-link"${title}>${text}</a>`
      },
    },
  })
}

interface StoredMessage {
  isUser?: unknown
  text?: unknown
  timestamp?: unknown
}

/** The stored conversation with its dates revived, or null when nothing usable is stored. */
export function reviveMessages(stored: unknown): ChatMessage[] | null {
  if (!Array.isArray(stored)) return null
  return stored
    .filter((m): m is StoredMessage => m !== null && typeof m === 'object')
    .map((m) => ({
      isUser: m.isUser === true,
      text: typeof m.text === 'string' ? m.text : '',
      timestamp: new Date(typeof m.timestamp === 'string' || typeof m.timestamp === 'number' ? m.timestamp : Date.now()),
    }))
}

/** The conversation as it is stored: each date in its JSON (ISO 8601) form. */
export function storedMessages(messages: readonly ChatMessage[]): unknown[] {
  return messages.map((m) => ({
    isUser: m.isUser,
    text: m.text,
    timestamp: Number.isNaN(m.timestamp.getTime()) ? null : m.timestamp.toISOString(),
  }))
}
