// The document's own address as the page's router keeps it. `visit` navigates inside the page
// with the real route table and HTML5 history; `reload` starts a new router from whatever the
// address then holds, as the page does after a reload, with nothing carried over in memory.
import { createRouter, createWebHistory, type RouteLocationRaw, type Router } from 'vue-router'
import { routes } from '@/router'

let current: Router | null = null

function fresh(): Router {
  // A router left behind would still answer the window's history events.
  current?.options.history.destroy()
  current = createRouter({ history: createWebHistory('/'), routes })
  return current
}

/** A router on the page's routes that has navigated to `to` (pushed onto the history). */
export async function visit(to: RouteLocationRaw): Promise<Router> {
  const router = fresh()
  await router.push(to)
  await router.isReady()
  return router
}

/** A new router that has read its location from the address alone. */
export async function reload(): Promise<Router> {
  const router = fresh()
  await router.replace(router.options.history.location)
  await router.isReady()
  return router
}
