// Links in rendered content (notices, course documents, the AI helper's answers) never move the
// window: the page is the whole program, and a document or a "not found" answer in its place
// would take the title bar, the menu and every state with it. A web or mail address goes to the
// system's default application, as in any desktop program; a link to a place in the content
// itself ("#section-2") scrolls there; anything else does nothing.
import { openUrl } from '@/platform/opener'
import { NAME_PREFIX } from './index'

const HANDED_ON = new Set(['http:', 'https:', 'mailto:'])

export interface ContentLinkOptions {
  /**
   * The address of the document the content comes from; its relative links are resolved against
   * it. Content without an address of its own (a notice) has no relative links that lead anywhere.
   */
  base?: string
  /** False where the caller acts on the links itself: the click is then only cancelled. */
  open?: boolean
}

function resolve(href: string, base: string | undefined): URL | null {
  try {
    return base === undefined ? new URL(href) : new URL(href, base)
  } catch {
    return null
  }
}

// Every element of rendered content that the engine follows when it is activated: links and the
// areas of an image map.
const NAVIGATING = 'a, area'

// Which button a click was made with, as far as following a link goes. The engine reports the
// mouse's back and forward buttons as an `auxclick` with the primary button's number, so the
// event's type says more than its number: a primary click is only ever a `click` (which is also
// what Enter on a focused link gives), the middle button only ever an `auxclick`.
function followsLink(event: MouseEvent): boolean {
  return event.type === 'click' ? event.button === 0 : event.type === 'auxclick' && event.button === 1
}

// The element of `container` that a fragment names: its id or, for an anchor, its name, both
// with the prefix that the sanitiser gave every id and name of the content.
function placeOf(container: Node, fragment: string): Element | null {
  let name = fragment
  try {
    name = decodeURIComponent(fragment)
  } catch {
    // A fragment that is not percent-encoded UTF-8 is looked up as it is written.
  }
  if (name === '' || !(container instanceof Element)) return null
  const wanted = NAME_PREFIX + name
  for (const element of container.querySelectorAll('[id], a[name]')) {
    if (element.id === wanted || (element.localName === 'a' && element.getAttribute('name') === wanted)) return element
  }
  return null
}

// Brings `place` to the top of the box that scrolls the content: the nearest one around it that
// scrolls by itself. Only that box moves: the engine's own scrolling into view would also scroll
// every box around it that merely clips (the window's layout), shifting the whole window.
function scrollToPlace(place: Element): void {
  for (let box = place.parentElement; box; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box)
    if ((overflowY === 'auto' || overflowY === 'scroll') && box.scrollHeight > box.clientHeight) {
      box.scrollTop += place.getBoundingClientRect().top - box.getBoundingClientRect().top
      return
    }
  }
}

/**
 * Handles a click on rendered content: a screen calls it for both `click` (the primary button,
 * held keys and Enter on a focused link included) and `auxclick` (any other button), since the
 * engine follows a link on either. On a link, the browser's own action is
 * always cancelled (whatever button or keys), and a primary or middle click hands a web or mail
 * address to the default application, or scrolls the content to the place a link to a fragment
 * names (nothing when it names none); no other button does anything. Answers the link's target
 * as written for a primary or middle click on a link that leads out of the content, else null.
 */
export function followContentLink(event: MouseEvent, options: ContentLinkOptions = {}): string | null {
  const link = event.target instanceof Element ? event.target.closest(NAVIGATING) : null
  const container = event.currentTarget
  if (!link || (container instanceof Node && !container.contains(link))) return null
  event.preventDefault()
  if (!followsLink(event)) return null
  const href = link.getAttribute('href')
  if (href?.startsWith('#')) {
    const place = container instanceof Node ? placeOf(container, href.slice(1)) : null
    if (place) scrollToPlace(place)
    return null
  }
  if (href === null || options.open === false) return href
  const address = resolve(href, options.base)
  if (address && HANDED_ON.has(address.protocol)) {
    openUrl(address.href).catch((err) => console.error('Failed to open link:', err))
  }
  return href
}
