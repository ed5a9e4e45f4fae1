import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import Login from '@/views/Login.vue'
import Player from '@/views/Player.vue'
import CourseList from '@/views/CourseList.vue'
import CourseDetail from '@/views/CourseDetail.vue'
import Settings from '@/views/Settings.vue'
import Notice from '@/views/Notice.vue'

// Screens reach each other only through these paths and their query keys. The document viewers
// are loaded on first visit: they carry heavy renderers that most sessions never need.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'Login', component: Login },
  { path: '/player', name: 'Player', component: Player },
  { path: '/courses', name: 'CourseList', component: CourseList },
  { path: '/course/:id', name: 'CourseDetail', component: CourseDetail },
  { path: '/settings', name: 'Settings', component: Settings },
  { path: '/notice', name: 'Notice', component: Notice },
  { path: '/pdf-viewer', name: 'PDFViewer', component: () => import('@/views/PDFViewer.vue') },
  { path: '/markdown-viewer', name: 'MarkdownViewer', component: () => import('@/views/MarkdownViewer.vue') },
  { path: '/zip-download', name: 'ZipDownload', component: () => import('@/views/ZipDownload.vue') },
]

export function createAppRouter() {
  return createRouter({ history: createWebHistory('/'), routes })
}

export default createAppRouter()
