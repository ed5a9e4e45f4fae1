// Ids for rendered headings, so that a link to a place in the same content ("#installation")
// has somewhere to go. They are made from the heading's text as GitHub makes them, which is how
// the writers of course documents link to their sections: lower case, spaces as "-", punctuation
// dropped, and a second heading of the same text "-1", a third "-2". The sanitiser then prefixes
// every id (see `sanitizeHtml`), and the link rule looks fragments up with the same prefix.
import { TextRenderer, type MarkedExtension, type Tokens } from 'marked'

// Everything but letters, combining marks, digits, the underscore, "-" and the space goes.
const DROPPED = /[^\p{L}\p{M}\p{N}\p{Pc}\- ]/gu

/** The slug of a heading's text, before any suffix for a repeated one. */
export function slugOf(text: string): string {
  return text.toLowerCase().replace(DROPPED, '').replace(/ /g, '-')
}

/** Hands out the slugs of one document's headings in order, a repeated one with its suffix. */
export class Slugger {
  private readonly seen = new Map<string, number>()

  slug(text: string): string {
    const original = slugOf(text)
    let slug = original
    while (this.seen.has(slug)) {
      const n = (this.seen.get(original) ?? 0) + 1
      this.seen.set(original, n)
      slug = `${original}-${n}`
    }
    this.seen.set(slug, 0)
    return slug
  }
}

// A heading's text as a reader sees it: markup and raw HTML left out.
class HeadingText extends TextRenderer {
  override html(): string {
    return ''
  }
}

const ENTITIES: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" }

/**
 * The extension that gives each heading of a parse its id. The slugs start afresh with each
 * parse; a document rendered in parts is one parse, so its repeated headings are still told
 * apart.
 */
export function headingIds(): MarkedExtension {
  let slugger = new Slugger()
  const text = new HeadingText()
  return {
    hooks: {
      preprocess(markdown: string) {
        slugger = new Slugger()
        return markdown
      },
    },
    renderer: {
      heading({ tokens, depth }: Tokens.Heading) {
        const plain = this.parser.parseInline(tokens, text).replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => ENTITIES[e])
        const slug = slugger.slug(plain)
        const id = slug === '' ? '' : ` id="${slug}"`
        return `<h${depth}${id}>${this.parser.parseInline(tokens)}</h${depth}>\n`
      },
    },
  }
}
