// Events from the core. The core is told which event the page wants; the events themselves arrive
// as DOM events on the window, so stopping to listen is the page's own business (the core offers
// no call for it).
import { invokeModule } from './core'

export const EVENT_DOM_NAME = 'tovik:event'

export interface AppEvent<T> {
  event: string
  id: number
  payload: T
}
export type EventHandler<T> = (event: AppEvent<T>) => void
export type UnlistenFn = () => void

interface EventDetail {
  event?: unknown
  payload?: unknown
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let id = -1
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<EventDetail>).detail
    if (detail?.event === event) handler({ event, id, payload: detail.payload as T })
  }
  // Listen before asking, so that an event sent right after the core registers us is not lost.
  window.addEventListener(EVENT_DOM_NAME, onEvent)
  try {
    id = await invokeModule<number>('event', 'listen', { event })
  } catch (err) {
    window.removeEventListener(EVENT_DOM_NAME, onEvent)
    throw err
  }
  return () => window.removeEventListener(EVENT_DOM_NAME, onEvent)
}

/** Like `listen`, for the first event only. */
export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten()
    handler(e)
  })
  return unlisten
}
