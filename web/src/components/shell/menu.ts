import { House, Setting, VideoPlay } from '@element-plus/icons-vue'
import { markRaw, type Component } from 'vue'

export interface MenuEntry {
  path: string
  label: string
  icon: Component
}

// The same entries, in this order, in the side menu and the bottom navigation.
export const MENU_ENTRIES: readonly MenuEntry[] = [
  { path: '/courses', label: '课程', icon: markRaw(House) },
  { path: '/notice', label: '通知', icon: markRaw(VideoPlay) },
  { path: '/settings', label: '设置', icon: markRaw(Setting) },
]
