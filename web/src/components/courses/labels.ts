// How the course screens label a course's status and mark a section's type.
import type { Component } from 'vue'
import { Document, Folder, VideoPlay } from '@element-plus/icons-vue'

export type TagType = 'success' | 'warning' | 'danger' | 'info'

export interface StatusTag {
  label: string
  type: TagType
}

const STATUS_TAGS: Record<string, StatusTag> = {
  active: { label: '可播放', type: 'success' },
  pending: { label: '待激活', type: 'warning' },
  expired: { label: '已过期', type: 'danger' },
  inactive: { label: '未激活', type: 'info' },
  unenrolled: { label: '未报名', type: 'info' },
}

/** The card's tag for a course status; a status the page does not know is shown as it is. */
export function statusTag(status: string): StatusTag {
  return Object.hasOwn(STATUS_TAGS, status) ? STATUS_TAGS[status] : { label: status, type: 'info' }
}

const SECTION_ICONS: Record<string, Component> = {
  video: VideoPlay,
  pdf: Document,
  zip: Folder,
  markdown: Document,
}

/** The icon of a section in the course page's menu. */
export function sectionIcon(sectionType: string): Component {
  return Object.hasOwn(SECTION_ICONS, sectionType) ? SECTION_ICONS[sectionType] : Document
}
