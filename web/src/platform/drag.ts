// Window drag regions. An element marked with the attribute below moves the window when the
// primary button is pressed on the element's own background (not on a child such as a button or
// a label). This is the only place that starts a window move, so the page and the core never
// both react to one press.
//
// A second press of a double-click does not start a move: the double-click belongs to whoever
// handles it on the page (the title bar toggles maximize), and the core does nothing of its own
// with it.
import { getCurrentWindow } from './window'

export const DRAG_REGION_ATTRIBUTE = 'data-tovik-drag-region'

export function isDragPress(event: MouseEvent): boolean {
  if (event.button !== 0 || event.buttons !== 1 || event.detail >= 2) return false
  const target = event.target
  return target instanceof Element && target.hasAttribute(DRAG_REGION_ATTRIBUTE)
}

/** Starts watching for presses on drag regions; returns the function that stops it. */
export function installDragRegions(root: Document = document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (!isDragPress(event)) return
    // No text selection or focus change from a press that moves the window.
    event.preventDefault()
    getCurrentWindow()
      .startDragging()
      .catch((err: unknown) => console.error('[DRAG] start_dragging failed:', err))
  }
  root.addEventListener('mousedown', onMouseDown)
  return () => root.removeEventListener('mousedown', onMouseDown)
}
