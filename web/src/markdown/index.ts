// The one Markdown renderer of the page. Notices, course documents and the AI helper's answers
// all come from outside, and the page's policy allows inline script, so everything rendered here
// is sanitised before it reaches the DOM: highlighting classes and ordinary links survive;
// script, event-handler attributes, `javascript:` addresses, form controls, styles and every
// class the renderer did not write do not. Service content is content: a fake "enter your
// password again" form, or a style or a class of the UI kit that lays a notice over the window,
// must not pass for the program's own UI.
import DOMPurify from 'dompurify'
import hljs from 'highlight.js'
import { Marked, type MarkedExtension } from 'marked'
import { markedHighlight } from 'marked-highlight'
import { headingIds } from './headings'
import { limitRecursion, refuseDeepNesting } from './limits'
import { stickyRules } from './sticky'

/** Highlights a fenced block: in its language when highlight.js knows it, else as plain text. */
export function highlightCode(code: string, lang: string): string {
  const language = lang && hljs.getLanguage(lang) ? lang : 'plaintext'
  return hljs.highlight(code, { language }).value
}

/**
 * A marked instance with its default options and the highlighting extension: a block with a
 * language mark becomes `<code class="hljs language-WORD">`, a block without one has no class.
 * It lexes with sticky copies of marked's rules (see `./sticky`): the same HTML, in time that
 * grows with the text in this web engine too, and it refuses to nest deeper than `./limits` allows.
 * Headings get ids from their text (see `./headings`). Further extensions (a screen's own link
 * rendering, say) are applied after it.
 */
export function createMarked(...extensions: MarkedExtension[]): Marked {
  return new Marked(
    stickyRules(limitRecursion),
    markedHighlight({ langPrefix: 'hljs language-', highlight: highlightCode }),
    headingIds(),
    ...extensions,
  )
}

// Form controls could send what the user types anywhere (a one-field form submits on Enter, no
// button needed); a label only serves them. Their text stays, the controls go.
const FORM_CONTROLS = ['form', 'input', 'button', 'select', 'textarea', 'option', 'optgroup', 'datalist', 'output', 'label']

// The classes this renderer writes itself: the highlighting extension's "hljs" and
// "language-WORD" on a fenced block, highlight.js's "hljs-SCOPE" on its tokens and
// "language-NAME" on a language embedded in another. Every other class is the content's own, and
// the UI kit's style sheet would draw it as the program's UI: "el-overlay" with an "el-dialog"
// is a modal dialog over the whole window, "el-loading-mask is-fullscreen" swallows every click.
const OWN_CLASS = /^(?:hljs(?:-[\w-]+)?|language-\S+)$/
// highlight.js writes a tiered scope ("title.function.invoke") as "hljs-title function_
// invoke__": the tiers after the first only ever follow an "hljs-" token in the same attribute.
const SCOPE_TIER = /^[a-z]+_+$/

/** The tokens of a class attribute that the renderer wrote, or of `extra`, in their order. */
function ownClasses(value: string, extra: ReadonlySet<string>): string {
  const tokens = value.split(/[\t\n\f\r ]+/).filter(Boolean)
  const highlighted = tokens.some((t) => t.startsWith('hljs-'))
  return tokens
    .filter((t) => OWN_CLASS.test(t) || extra.has(t) || (highlighted && SCOPE_TIER.test(t)))
    .join(' ')
}

// A sanitiser of its own, so that its hook applies to rendered content only.
const purifier = DOMPurify()
let extraClasses: ReadonlySet<string> = new Set()
// Names are prefixed (below), so an image's "usemap" that refers to its map by name is given the
// same prefix: the content's image maps stay whole, and their areas follow the links' rule.
export const NAME_PREFIX = 'user-content-'
purifier.addHook('uponSanitizeAttribute', (_node, data) => {
  if (data.attrName === 'usemap' && data.attrValue.startsWith('#')) {
    data.attrValue = '#' + NAME_PREFIX + data.attrValue.slice(1)
    return
  }
  if (data.attrName !== 'class') return
  data.attrValue = ownClasses(data.attrValue, extraClasses)
  if (data.attrValue === '') data.keepAttr = false
})

/**
 * Removes what could run script, leave the page or dress up as the page's own UI. `classes` are
 * the classes that the caller's own renderer extensions write (the AI helper's video links, say);
 * they are kept beside the highlighting classes, every other class goes.
 */
export function sanitizeHtml(html: string, classes: readonly string[] = []): string {
  extraClasses = new Set(classes)
  try {
    return purifier.sanitize(html, {
      USE_PROFILES: { html: true },
      // The policy blocks inline styles when the page runs; the sanitiser does not rely on it.
      FORBID_TAGS: [...FORM_CONTROLS, 'style'],
      FORBID_ATTR: ['style'],
      // The renderer writes no data attribute, and the window shell acts on one
      // ("data-tovik-drag-region" makes a press on the element move the window).
      ALLOW_DATA_ATTR: false,
      // Ids and names stay, prefixed with "user-content-": unprefixed, they would reach the page's
      // style rules ("#app"), the UI kit's containers that it finds by id (its popups go into
      // "#el-popper-container-N") and the window's named properties.
      SANITIZE_NAMED_PROPS: true,
    })
  } finally {
    extraClasses = new Set()
  }
}

export { followContentLink, type ContentLinkOptions } from './links'


const shared = createMarked()

/**
 * Markdown text as sanitised HTML, ready for `v-html`; `classes` are those that the renderer's
 * own extensions write (see `sanitizeHtml`). Throws for a text nested too deeply.
 */
export function renderMarkdown(text: string, renderer: Marked = shared, classes: readonly string[] = []): string {
  refuseDeepNesting(text)
  return sanitizeHtml(renderer.parse(text, { async: false }) as string, classes)
}

const ESCAPED: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

// The most columns of indentation a line of plain text keeps. A refused list nested a thousand
// deep has lines indented by thousands of spaces; kept, each of them wraps into screens of blank
// lines in a narrow box, and the engine takes seconds to lay them out.
const PLAIN_INDENT = 8
const INDENT = /^[ \t]+/gm

/** A text as plain HTML text: its characters escaped, each line's indentation at most `PLAIN_INDENT` columns. */
function plainText(text: string): string {
  const shallow = text.replace(INDENT, (indent) => (indent.length > PLAIN_INDENT ? ' '.repeat(PLAIN_INDENT) : indent))
  return `<p class="plain-text">${shallow.replace(/[&<>"']/g, (c) => ESCAPED[c])}</p>`
}

/**
 * As `renderMarkdown`, for a screen that shows its text whatever it holds (a notice, an answer):
 * a text the renderer refuses (nested too deeply, or one that overflows the lexer's stack) is
 * shown as plain text in its place (see `plainText`), so the screen goes on working and every
 * word of the text is there.
 */
export function renderMarkdownOrText(text: string, renderer: Marked = shared, classes: readonly string[] = []): string {
  try {
    return renderMarkdown(text, renderer, classes)
  } catch (err) {
    console.error('[MD] the text is shown as plain text:', err)
    return plainText(text)
  }
}
