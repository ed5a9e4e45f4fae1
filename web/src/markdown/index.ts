// The one Markdown renderer of the page. Notices, course documents and the AI helper's answers
// all come from outside, and the page's policy allows inline script, so everything rendered here
// is sanitised before it reaches the DOM: highlighting classes and ordinary links survive,
// script, event-handler attributes and `javascript:` addresses do not.
import DOMPurify from 'dompurify'
import hljs from 'highlight.js'
import { Marked, type MarkedExtension } from 'marked'
import { markedHighlight } from 'marked-highlight'

/** Highlights a fenced block: in its language when highlight.js knows it, else as plain text. */
export function highlightCode(code: string, lang: string): string {
  const language = lang && hljs.getLanguage(lang) ? lang : 'plaintext'
  return hljs.highlight(code, { language }).value
}

/**
 * A marked instance with its default options and the highlighting extension: a block with a
 * language mark becomes `<code class="hljs language-WORD">`, a block without one has no class.
 * Further extensions (a screen's own link rendering, say) are applied after it.
 */
export function createMarked(...extensions: MarkedExtension[]): Marked {
  return new Marked(
    markedHighlight({ langPrefix: 'hljs language-', highlight: highlightCode }),
    ...extensions,
  )
}

/** Removes what could run script or leave the page from rendered HTML. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } })
}

const shared = createMarked()

/** Markdown text as sanitised HTML, ready for `v-html`. */
export function renderMarkdown(text: string, renderer: Marked = shared): string {
  return sanitizeHtml(renderer.parse(text, { async: false }) as string)
}
