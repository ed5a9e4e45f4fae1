// The notices screen's data: the service's notices as list items, their kind tags and times.
import { invoke } from '@/platform'

/** One notice as `get_notices` answers it. */
export interface Notice {
  title: string
  content: string
  created_at: string
  type: string
}

export type TagLabel = '系统' | '课程' | '商户'
export type TagType = 'danger' | 'success' | 'warning'

export interface NoticeItem {
  /** Position in the list from 1, as text: the menu's key. */
  id: string
  title: string
  timestamp: string
  tag: TagLabel
  /** Markdown. */
  content: string
}

export const TAG_TYPES: Record<TagLabel, TagType> = {
  系统: 'danger',
  课程: 'success',
  商户: 'warning',
}

/** "system" and "course" are told apart; every other kind is a vendor's notice. */
export function tagOf(type: string): TagLabel {
  if (type === 'system') return '系统'
  if (type === 'course') return '课程'
  return '商户'
}

export function toNoticeItems(notices: Notice[]): NoticeItem[] {
  return notices.map((n, i) => ({
    id: String(i + 1),
    title: n.title,
    timestamp: n.created_at,
    tag: tagOf(n.type),
    content: n.content,
  }))
}

const TIME_FORMAT: Intl.DateTimeFormatOptions = {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
}

/** The publication time as the engine writes it for "zh-CN" ("Invalid Date" when unreadable). */
export function formatNoticeTime(timestamp: string): string {
  return new Date(timestamp).toLocaleString('zh-CN', TIME_FORMAT)
}

/**
 * The notices as list items. A failure text in place of the JSON array (such as "Not logged
 * in"), or a refused call, gives an empty list: the screen then simply has nothing to show.
 */
export async function fetchNoticeItems(): Promise<NoticeItem[]> {
  try {
    const answer = await invoke<unknown>('get_notices')
    const notices: unknown = typeof answer === 'string' ? JSON.parse(answer) : answer
    if (!Array.isArray(notices)) throw new Error(String(answer))
    return toNoticeItems(notices as Notice[])
  } catch (err) {
    console.error('Failed to fetch notices:', err)
    return []
  }
}
