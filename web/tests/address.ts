// The document's own address as the page's router keeps it. `visit` navigates inside the page
// with the real route table and HTML5 history; `reload` starts a new router from whatever the
// address then holds, as the page does after a reload, with nothing carried over in memory.
import { createRouter, createWebHistory, type RouteLocationRaw, type Router } from 'vue-router'

let current: Router | null = null

// The route table is taken at each start, so that a case that reloads its modules also gets
// the screens anew (the router keeps a lazily loaded screen in its table once loaded).
async function fresh(): Promise<Router> {
  // A router left behind would still answer the window's history events.
  current?.options.history.destroy()
  const { routes } = await import('@/router')
  current = createRouter({ history: createWebHistory('/'), routes })
  return current
}

/** A router on the page's routes that has navigated to `to` (pushed onto the history). */
export async function visit(to: RouteLocationRaw): Promise<Router> {
  const router = await fresh()
  await router.push(to)
  await router.isReady()
  return router
}

/** A new router that has read its location from the address alone. */
export async function reload(): Promise<Router> {
  const router = await fresh()
  await router.replace(router.options.history.location)
  await router.isReady()
  return router
}
