// Links in rendered content (notices, course documents, the AI helper's answers) never move the
// window: the page is the whole program, and a document or a "not found" answer in its place
// would take the title bar, the menu and every state with it. A web or mail address goes to the
// system's default application, as in any desktop program; anything else does nothing.
import { openUrl } from '@/platform/opener'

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

/**
 * Handles a click on rendered content. On a link, the browser's own action is always cancelled
 * (whatever keys are held), and a web or mail address is handed to the default application.
 * Answers the link's target as written, or null when the click was not on a link.
 */
export function followContentLink(event: MouseEvent, options: ContentLinkOptions = {}): string | null {
  const anchor = event.target instanceof Element ? event.target.closest('a') : null
  const container = event.currentTarget
  if (!anchor || (container instanceof Node && !container.contains(anchor))) return null
  event.preventDefault()
  const href = anchor.getAttribute('href')
  if (href === null || options.open === false) return href
  const address = resolve(href, options.base)
  if (address && HANDED_ON.has(address.protocol)) {
    openUrl(address.href).catch((err) => console.error('Failed to open link:', err))
  }
  return href
}
