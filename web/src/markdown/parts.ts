// A long document rendered in parts, so that the page's thread can answer between them. Marked
// renders each top-level block on its own, so the HTML of a run of blocks is a piece of the
// document's HTML; sanitised and inserted one after the other, the pieces make the same content
// as the whole would, as long as no piece leaves an element open for the next one to continue.
// Only raw HTML can do that, so a document that holds any is rendered in one part.
import { Parser, type Marked, type MarkedExtension, type MarkedOptions, type Token } from 'marked'
import { createMarked, sanitizeHtml } from './index'
import { refuseDeepNesting } from './limits'

/** About how much Markdown text one part renders. */
export const PART_BYTES = 16 * 1024

// The blocks of the parse under way and its options, handed from the parser hook to
// `parseInParts` in place of the parse's HTML. Parsing is synchronous, so one slot serves.
let captured: { blocks: Token[]; options?: MarkedOptions } | null = null

/**
 * The extension that lets `parseInParts` take the blocks a parse ends with (after every other
 * extension has lexed and walked them) and render them itself. A parse that does not ask
 * renders as it always does.
 */
export function partsCapture(): MarkedExtension {
  return {
    hooks: {
      provideParser(block?: boolean) {
        if (block === false) return Parser.parseInline
        return (tokens: Token[], options?: MarkedOptions) => {
          if (!captured) return Parser.parse(tokens, options)
          captured.blocks = tokens
          captured.options = options
          return ''
        }
      },
    },
  }
}

function holdsHtml(marked: Marked, tokens: Token[]): boolean {
  let found = false
  marked.walkTokens(tokens, (token) => {
    if (token.type === 'html') found = true
  })
  return found
}

/**
 * The HTML of a text in consecutive pieces of about `size` bytes of Markdown each; joined, they
 * are what `marked.parse` gives. One piece when the text holds raw HTML. The marked instance
 * must have been made with `partsCapture()`.
 */
export function parseInParts(marked: Marked, text: string, size = PART_BYTES): string[] {
  const parse = { blocks: [] as Token[], options: undefined as MarkedOptions | undefined }
  captured = parse
  try {
    marked.parse(text, { async: false })
  } finally {
    captured = null
  }
  const { blocks, options } = parse
  if (holdsHtml(marked, blocks)) return [Parser.parse(blocks, options)]
  const parts: string[] = []
  let start = 0
  let bytes = 0
  for (let i = 0; i < blocks.length; i++) {
    bytes += blocks[i].raw.length
    if (bytes >= size || i === blocks.length - 1) {
      parts.push(Parser.parse(blocks.slice(start, i + 1), options))
      start = i + 1
      bytes = 0
    }
  }
  return parts
}

const documents = createMarked(partsCapture())

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

/**
 * Renders a Markdown document into an empty element part by part, sanitised, letting the page's
 * thread answer between two parts; the element then holds what `renderMarkdown` gives. Stops
 * when `wanted` answers false (the document was left). Throws, before it changes anything, for a
 * text it cannot render.
 */
export async function renderInParts(box: HTMLElement, text: string, wanted: () => boolean): Promise<void> {
  refuseDeepNesting(text)
  const parts = parseInParts(documents, text)
  box.replaceChildren()
  for (let i = 0; i < parts.length; i++) {
    if (i > 0) {
      await nextTask()
      if (!wanted()) return
    }
    box.insertAdjacentHTML('beforeend', sanitizeHtml(parts[i]))
  }
}
