// The web engine starts its media framework at the page's first media query. Where the
// framework finds no plugin registry it builds one first, which takes seconds, and the click on
// the first video of a session would wait for it; even with a registry the start is not free.
// One query while the page idles after the course list is shown moves that wait away from the
// click. Nothing is downloaded and no media element is made.
import type { Router } from 'vue-router'

/** The kind the HLS library asks about before it plays: the same query starts the same engine. */
export const WARM_UP_TYPE = 'video/mp4; codecs="avc1.42E01E,mp4a.40.2"'
/** Left in the page's performance timeline once the engine has answered, for measurements. */
export const WARM_MARK = 'media-engine-warm'
/** Where the engine offers no idle callback: the quiet time after a frame that stands for it. */
export const IDLE_FALLBACK_MS = 200
/** The longest an idle callback may be held back on a page that never idles. */
export const IDLE_TIMEOUT_MS = 2000

/** What of the window the warm-up uses. */
export interface WarmupTarget {
  MediaSource?: { isTypeSupported(type: string): boolean }
  document: { createElement(tag: 'video'): { canPlayType(type: string): string } }
  performance: { mark(name: string): unknown }
  requestAnimationFrame(callback: () => void): unknown
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => unknown
  setTimeout(callback: () => void, ms: number): unknown
}

let warmed = false

/** Asks the media engine once for the page's life; answers whether this call asked. */
export function warmMediaEngine(target: WarmupTarget = window as unknown as WarmupTarget): boolean {
  if (warmed) return false
  warmed = true
  try {
    if (target.MediaSource) target.MediaSource.isTypeSupported(WARM_UP_TYPE)
    else target.document.createElement('video').canPlayType(WARM_UP_TYPE)
    target.performance.mark(WARM_MARK)
  } catch (err) {
    // The player asks again when it starts; the warm-up only saves it the wait.
    console.warn('[HLS] media engine warm-up failed:', err)
  }
  return true
}

/** Runs the callback once the page is idle after its next frame. */
export function whenIdle(target: WarmupTarget, callback: () => void): void {
  target.requestAnimationFrame(() => {
    if (target.requestIdleCallback) target.requestIdleCallback(callback, { timeout: IDLE_TIMEOUT_MS })
    else target.setTimeout(callback, IDLE_FALLBACK_MS)
  })
}

/** Warms the media engine when the page is idle after the course list was first shown. */
export function warmAfterCourseList(
  router: Router,
  target: WarmupTarget = window as unknown as WarmupTarget,
): void {
  let scheduled = false
  router.afterEach((to, _from, failure) => {
    if (scheduled || failure || to.name !== 'CourseList') return
    scheduled = true
    whenIdle(target, () => warmMediaEngine(target))
  })
}
