import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { routes } from '@/router'
import type { WarmupTarget } from '@/player/engineWarmup'

type Warmup = typeof import('@/player/engineWarmup')

// A window whose frame and idle callbacks run when the test says so.
function fakeWindow(options: { idle?: boolean; mediaSource?: boolean; throws?: boolean } = {}) {
  const frames: (() => void)[] = []
  const idles: { callback: () => void; timeout?: number }[] = []
  const timers: { callback: () => void; ms: number }[] = []
  const isTypeSupported = vi.fn((type: string) => {
    if (options.throws) throw new Error('engine gone')
    return type.startsWith('video/mp4')
  })
  const canPlayType = vi.fn(() => 'maybe')
  const mark = vi.fn()
  const target: WarmupTarget = {
    MediaSource: options.mediaSource === false ? undefined : { isTypeSupported },
    document: { createElement: () => ({ canPlayType }) },
    performance: { mark },
    requestAnimationFrame: (cb) => frames.push(cb),
    requestIdleCallback:
      options.idle === false ? undefined : (callback, o) => idles.push({ callback, timeout: o?.timeout }),
    setTimeout: (callback, ms) => timers.push({ callback, ms }),
  }
  // Runs every frame, then every idle callback and timer that the frames queued.
  const settle = () => {
    for (const f of frames.splice(0)) f()
    for (const i of idles.splice(0)) i.callback()
    for (const t of timers.splice(0)) t.callback()
  }
  return { target, frames, idles, timers, isTypeSupported, canPlayType, mark, settle }
}

async function freshModule(): Promise<Warmup> {
  vi.resetModules()
  return import('@/player/engineWarmup')
}

function memoryRouter(): Router {
  return createRouter({ history: createMemoryHistory(), routes })
}

describe('media engine warm-up', () => {
  let warmup: Warmup
  beforeEach(async () => {
    warmup = await freshModule()
  })

  it('asks the engine once, after the course list was shown and the page went idle', async () => {
    const w = fakeWindow()
    const router = memoryRouter()
    warmup.warmAfterCourseList(router, w.target)
    await router.push('/courses')
    // Not while the list is being drawn: only after its frame, at idle.
    expect(w.isTypeSupported).not.toHaveBeenCalled()
    expect(w.frames).toHaveLength(1)
    w.frames.splice(0)[0]()
    expect(w.isTypeSupported).not.toHaveBeenCalled()
    expect(w.idles).toHaveLength(1)
    expect(w.idles[0].timeout).toBe(warmup.IDLE_TIMEOUT_MS)
    w.idles.splice(0)[0].callback()
    expect(w.isTypeSupported).toHaveBeenCalledTimes(1)
    expect(w.isTypeSupported).toHaveBeenCalledWith(warmup.WARM_UP_TYPE)
    expect(w.mark).toHaveBeenCalledWith(warmup.WARM_MARK)

    // Later visits of the list, and other screens, ask nothing more.
    await router.push('/settings')
    await router.push('/courses')
    w.settle()
    expect(w.isTypeSupported).toHaveBeenCalledTimes(1)
  })

  it.each([['/'], ['/settings'], ['/notice'], ['/course/c-1']])('does nothing on %s', async (path) => {
    const w = fakeWindow()
    const router = memoryRouter()
    warmup.warmAfterCourseList(router, w.target)
    await router.push(path)
    w.settle()
    expect(w.frames).toHaveLength(0)
    expect(w.isTypeSupported).not.toHaveBeenCalled()
  })

  it('does nothing for a navigation to the list that a guard refused', async () => {
    const w = fakeWindow()
    const router = memoryRouter()
    router.beforeEach((to) => to.name !== 'CourseList')
    warmup.warmAfterCourseList(router, w.target)
    await router.push('/courses')
    w.settle()
    expect(w.isTypeSupported).not.toHaveBeenCalled()
  })

  it('waits a quiet moment after the frame where the engine has no idle callback', async () => {
    const w = fakeWindow({ idle: false })
    const router = memoryRouter()
    warmup.warmAfterCourseList(router, w.target)
    await router.push('/courses')
    w.frames.splice(0)[0]()
    expect(w.timers).toEqual([{ callback: expect.any(Function), ms: warmup.IDLE_FALLBACK_MS }])
    expect(w.isTypeSupported).not.toHaveBeenCalled()
    w.timers.splice(0)[0].callback()
    expect(w.isTypeSupported).toHaveBeenCalledTimes(1)
  })

  it('asks a media element where there are no media source extensions', () => {
    const w = fakeWindow({ mediaSource: false })
    expect(warmup.warmMediaEngine(w.target)).toBe(true)
    expect(w.canPlayType).toHaveBeenCalledWith(warmup.WARM_UP_TYPE)
    expect(warmup.warmMediaEngine(w.target)).toBe(false)
    expect(w.canPlayType).toHaveBeenCalledTimes(1)
  })

  it('logs an engine that throws, leaves no mark, and does not ask again', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const w = fakeWindow({ throws: true })
    expect(() => warmup.warmMediaEngine(w.target)).not.toThrow()
    expect(warn).toHaveBeenCalledWith('[HLS] media engine warm-up failed:', expect.any(Error))
    expect(w.mark).not.toHaveBeenCalled()
    expect(warmup.warmMediaEngine(w.target)).toBe(false)
  })
})
