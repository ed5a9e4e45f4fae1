// The facts that the archive card shows, taken from the course page's query once.
import type { LocationQuery } from 'vue-router'

export interface ZipCard {
  courseName: string
  sectionName: string
  fileSize: string
  fileHash: string
  downloadUrl: string
}

function text(query: LocationQuery, key: string): string {
  const value = query[key]
  const first = Array.isArray(value) ? value[0] : value
  return first ?? ''
}

/** A byte count as mebibytes with two decimals: 1572864 is "1.50MB". */
export function formatSize(size: string): string {
  const bytes = Number.parseInt(size, 10)
  return (Number.isFinite(bytes) ? bytes / 1048576 : 0).toFixed(2) + 'MB'
}

export function zipCard(query: LocationQuery): ZipCard {
  return {
    courseName: text(query, 'course_name') || '未命名课程',
    sectionName: text(query, 'section_name') || '未命名章节',
    fileSize: formatSize(text(query, 'size')),
    fileHash: text(query, 'hash'),
    downloadUrl: text(query, 'url'),
  }
}
