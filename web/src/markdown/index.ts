// The one Markdown renderer of the page. Notices, course documents and the AI helper's answers
// all come from outside, and the page's policy allows inline script, so everything rendered here
// is sanitised before it reaches the DOM: highlighting classes and ordinary links survive;
// script, event-handler attributes, `javascript:` addresses, form controls and styles do not.
// Service content is content: a fake "enter your password again" form, or a style that lays a
// notice over the window, must not pass for the program's own UI.
import DOMPurify from 'dompurify'
import hljs from 'highlight.js'
import { Marked, type MarkedExtension } from 'marked'
import { markedHighlight } from 'marked-highlight'
import { refuseDeepNesting } from './limits'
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
 * grows with the text in this web engine too. Further extensions (a screen's own link
 * rendering, say) are applied after it.
 */
export function createMarked(...extensions: MarkedExtension[]): Marked {
  return new Marked(
    stickyRules(),
    markedHighlight({ langPrefix: 'hljs language-', highlight: highlightCode }),
    ...extensions,
  )
}

// Form controls could send what the user types anywhere (a one-field form submits on Enter, no
// button needed); a label only serves them. Their text stays, the controls go.
const FORM_CONTROLS = ['form', 'input', 'button', 'select', 'textarea', 'option', 'optgroup', 'datalist', 'output', 'label']

/** Removes what could run script, leave the page or dress up as the page's own UI. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    // The policy blocks inline styles when the page runs; the sanitiser does not rely on it.
    FORBID_TAGS: [...FORM_CONTROLS, 'style'],
    FORBID_ATTR: ['style'],
  })
}

export { followContentLink, type ContentLinkOptions } from './links'


const shared = createMarked()

/** Markdown text as sanitised HTML, ready for `v-html`; throws for a text nested too deeply. */
export function renderMarkdown(text: string, renderer: Marked = shared): string {
  refuseDeepNesting(text)
  return sanitizeHtml(renderer.parse(text, { async: false }) as string)
}
