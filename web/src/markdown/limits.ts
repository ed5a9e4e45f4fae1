// How deeply outside Markdown may nest. Marked lexes a quote inside a quote by recursion, each
// level over the rest of the text: a text of nothing but ">" takes time that grows with the
// square of its length, and then overflows the stack (in node at about 2,000 levels). A document
// of such nesting is refused before it is lexed, at once, instead of after seconds with the
// page's thread held.

/** More quote levels than any document needs, and fewer than the lexer's stack holds. */
export const MAX_QUOTE_DEPTH = 1000

export const TOO_DEEP = 'Markdown nested too deeply'

/** The most quote markers (`>`, each after at most three spaces) that open one line. */
export function quoteDepth(text: string): number {
  let deepest = 0
  for (let line = 0; line <= text.length; ) {
    let depth = 0
    let at = line
    for (;;) {
      let marker = at
      while (marker - at < 3 && text.charCodeAt(marker) === 32) marker++
      if (text.charCodeAt(marker) !== 62) break
      depth++
      at = marker + 1
    }
    deepest = Math.max(deepest, depth)
    const end = text.indexOf('\n', at)
    if (end < 0) break
    line = end + 1
  }
  return deepest
}

/** Throws `TOO_DEEP` for a text that nests quotes deeper than `MAX_QUOTE_DEPTH`. */
export function refuseDeepNesting(text: string): void {
  if (quoteDepth(text) > MAX_QUOTE_DEPTH) throw new Error(TOO_DEEP)
}
