// The page's start: the application, its plugins and the mount, with a readable page in place
// of a blank window when any of it fails.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import App from '@/App.vue'
import router from '@/router'
import { warmAfterCourseList } from '@/player/engineWarmup'
import { renderMountFailure } from './mountFailure'

/** Logs what no one else caught; what the page shows stays as it is. */
export function installGlobalListeners(target: Window = window): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    console.error('Global error:', event.error)
  })
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    console.error('Unhandled promise rejection:', event.reason)
  })
}

export function boot(): void {
  console.log('[MAIN] Starting the page')
  const app = createApp(App)
  const pinia = createPinia()
  installGlobalListeners()
  try {
    app.use(router)
    warmAfterCourseList(router)
    console.log('[MAIN] Router installed')
    app.use(ElementPlus)
    for (const [name, icon] of Object.entries(ElementPlusIcons)) app.component(name, icon)
    console.log('[MAIN] Element Plus installed')
    app.use(pinia)
    console.log('[MAIN] Pinia installed')
    app.mount('#app')
    console.log('[MAIN] App mounted')
  } catch (err) {
    console.error('[MAIN] Failed to mount app:', err)
    console.error('[MAIN] Error stack:', (err as { stack?: unknown } | null)?.stack)
    renderMountFailure(err)
  }
}
