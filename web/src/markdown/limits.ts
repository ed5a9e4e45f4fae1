// How deeply outside Markdown may nest. Marked lexes every container (a quote, a list item) by
// recursion over its contents: each level copies and lexes again every line inside it, a list
// item's paragraph is lexed one line at a time, and each emphasis or link lexes its text again.
// A list nested a thousand deep (a line of two more spaces and "- item" per level) takes seconds
// to lex in this web engine, and a text of nothing but ">" overflows the stack. A text nested
// deeper than any document is refused before it is lexed, by one pass over its lines, and the
// lexer refuses a recursion deeper than that as it goes, for what the pass does not see (the
// inline nesting of emphasis and links, and any container the pass measured shallower).
import type { Lexer } from 'marked'

/**
 * More levels of containers (quotes and list items, counted together) than any document needs:
 * a list nested this deep, or a quote, costs a fraction of the page's time budget; each further
 * level costs the time of the whole text inside it again.
 */
export const MAX_NESTING = 32

/**
 * The most lines one paragraph inside a list item may have. Marked lexes such a paragraph line
 * by line and joins each line to all of the lines before it, in time that grows with the square
 * of its length: ten thousand lines take seconds in this engine.
 */
export const MAX_ITEM_TEXT_LINES = 1000

/**
 * The most lines the lexer may go over again for their nesting, a line counted once for each
 * container it lies in beyond the first. Within `MAX_NESTING` a long text can still be nested
 * deeply all along: each line costs the lexer some microseconds per level in this engine, and
 * this many cost about a quarter of a second on top of what the text costs unnested.
 */
export const MAX_NESTED_LINES = 32768

export const TOO_DEEP = 'Markdown nested too deeply'

/** What one pass over a text found. */
export interface Nesting {
  /** The most containers (quotes and list items) one line of the text lies in. */
  depth: number
  /** The most lines of one paragraph that lies in a list item. */
  itemTextLines: number
  /** The lines of the text, each counted once for every container it lies in beyond the first. */
  nestedLines: number
}

const TAB = 9
const SPACE = 32
const QUOTE = 62

interface Container {
  /** A list item; else a quote. */
  item: boolean
  /**
   * For an item: the columns of indentation a later line needs to stay in it, counted from where
   * the content of the container it lies in begins (its own indentation, its marker and the
   * spaces after it).
   */
  width: number
}

// What opens a line's own content, once its containers are taken off.
const FENCE = /^(`{3,}|~{3,})/
const HEADING = /^#{1,6}(?:[ \t]|$)/
const RULE = /^(?:(?:-[ \t]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})$/

/**
 * Measures the nesting of a text's blocks in one pass over its lines, as CommonMark (and marked,
 * which follows it) nests them: a quote marker (`>` after at most three columns of indentation)
 * opens a quote and every later line that repeats the marker stays in it; a list marker (`-`,
 * `+`, `*`, or 1 to 9 digits and `.` or `)`, then a space, a tab or the line's end) opens an
 * item, and a later line stays in the item while it is blank or indented at least to the item's
 * text (the marker and the one to four spaces after it; one space when more follow, as the text
 * is then indented code). Tabs advance to the next multiple of four columns. Lines of a fenced
 * code block, and indentation of four columns or more, open nothing. A line that continues a
 * paragraph lazily stays in the containers of the paragraph.
 *
 * Where the rules leave a choice (an ordered item that would interrupt a paragraph, say) the
 * pass takes the deeper reading: it may count a level that marked does not open, never the other
 * way round. It stops at the first line nested deeper than `limit`, so that its time stays
 * linear whatever the text holds.
 */
export function measureNesting(text: string, limit = Infinity): Nesting {
  const stack: Container[] = []
  let deepest = 0
  let itemTextLines = 0
  let nestedLines = 0
  let run = 0
  let paragraph = false
  // The open fenced code block: its marker and the number of containers it lies in.
  let fence: { marker: string; depth: number } | null = null

  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf('\n', start)
    if (end < 0) end = text.length
    // The position of the next character that is neither a space nor a tab, and its column.
    let at = start
    let col = 0
    // The column where the content of the containers matched so far begins.
    let base = 0
    const skip = () => {
      while (at < end) {
        const c = text.charCodeAt(at)
        if (c === SPACE) col++
        else if (c === TAB) col += 4 - (col % 4)
        else break
        at++
      }
    }
    // Past a quote marker and the one space after it that belongs to the marker.
    const takeQuote = () => {
      at++
      col++
      if (text.charCodeAt(at) === SPACE) {
        at++
        col++
      }
      base = col
      skip()
    }
    skip()
    const blank = at >= end

    let matched = 0
    for (; matched < stack.length; matched++) {
      const container = stack[matched]
      if (container.item) {
        if (at < end && col - base < container.width) break
        base += container.width
      } else {
        if (col - base > 3 || text.charCodeAt(at) !== QUOTE) break
        takeQuote()
      }
    }

    const rest = () => text.slice(at, Math.min(end, at + 16))
    const inFence = fence !== null && matched >= fence.depth
    let opened = false
    if (matched < stack.length) {
      // A line that carries on a paragraph keeps it in its containers, whatever its indentation.
      const lazy = paragraph && at < end && !inFence && !opensBlock(text, at, end)
      if (!lazy) {
        stack.length = matched
        paragraph = false
      }
    }
    if (fence !== null && !inFence) fence = null

    if (fence !== null) {
      const close = FENCE.exec(rest())
      if (col - base <= 3 && close && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length)
        fence = null
      run = 0
    } else if (!blank) {
      // New containers: quote and list markers, one after another, each within three columns.
      const rule = ruleStart(text, start, end)
      for (;;) {
        if (col - base > 3 || at >= end || stack.length > limit) break
        if (text.charCodeAt(at) === QUOTE) {
          stack.push({ item: false, width: 0 })
          opened = true
          takeQuote()
          continue
        }
        const marker = listMarker(text, at, end)
        if (marker === 0 || (at >= rule && RULE.test(text.slice(at, end).trimEnd()))) break
        const markerCol = col
        at += marker
        col += marker
        const afterMarker = col
        skip()
        const spaces = col - afterMarker
        const content = markerCol + (at >= end || spaces > 4 ? marker + 1 : marker + spaces)
        stack.push({ item: true, width: content - base })
        opened = true
        base = content
        if (spaces > 4) break
      }
      const content = rest()
      const indented = col - base > 3
      if (at >= end) paragraph = false
      else if (indented && !paragraph) paragraph = false
      else if (!indented && FENCE.test(content)) {
        fence = { marker: FENCE.exec(content)![1], depth: stack.length }
        paragraph = false
      } else if (!indented && (HEADING.test(content) || RULE.test(text.slice(at, end).trimEnd()))) paragraph = false
      else paragraph = true
    } else {
      paragraph = false
    }

    // A paragraph whose nearest container is a list item, counted from the line that opened it
    // (a quote lexes its paragraphs whole, a list item line by line).
    const inItem = stack.length > 0 && stack[stack.length - 1].item
    if (fence === null && paragraph && inItem) run = opened ? 1 : run + 1
    else run = 0
    itemTextLines = Math.max(itemTextLines, run)
    deepest = Math.max(deepest, stack.length)
    if (stack.length > 1) nestedLines += stack.length - 1
    if (deepest > limit) break
    start = end + 1
  }
  return { depth: deepest, itemTextLines, nestedLines }
}

/**
 * Where the trailing run of the line that holds one kind of rule character (`-`, `*` or `_`) and
 * spaces or tabs begins: a thematic break can only start there.
 */
function ruleStart(text: string, start: number, end: number): number {
  let at = end
  let kind = 0
  while (at > start) {
    const c = text.charCodeAt(at - 1)
    if (c === SPACE || c === TAB) at--
    else if (kind === 0 ? c === 45 || c === 42 || c === 95 : c === kind) {
      kind = c
      at--
    } else break
  }
  return at
}

/** The length of the list marker at `at` (with the space or tab it needs after it), or 0. */
function listMarker(text: string, at: number, end: number): number {
  const c = text.charCodeAt(at)
  let length = 0
  if (c === 45 || c === 43 || c === 42) length = 1
  else {
    while (length < 10 && at + length < end && isDigit(text.charCodeAt(at + length))) length++
    if (length === 0 || length > 9) return 0
    const mark = text.charCodeAt(at + length)
    if (mark !== 46 && mark !== 41) return 0
    length++
  }
  if (at + length < end) {
    const after = text.charCodeAt(at + length)
    if (after !== SPACE && after !== TAB) return 0
  }
  return length
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57
}

/** True when the content at `at` opens a block of its own rather than carrying on a paragraph. */
function opensBlock(text: string, at: number, end: number): boolean {
  if (text.charCodeAt(at) === QUOTE || listMarker(text, at, end) > 0) return true
  const content = text.slice(at, Math.min(end, at + 16))
  return FENCE.test(content) || HEADING.test(content) || RULE.test(text.slice(at, end).trimEnd())
}

/**
 * Throws `TOO_DEEP` for a text nested deeper than `MAX_NESTING`, with too long a paragraph in a
 * list item, or with more than `MAX_NESTED_LINES` lines to lex again for their nesting.
 */
export function refuseDeepNesting(text: string): void {
  const { depth, itemTextLines, nestedLines } = measureNesting(text, MAX_NESTING)
  if (depth > MAX_NESTING || itemTextLines > MAX_ITEM_TEXT_LINES || nestedLines > MAX_NESTED_LINES)
    throw new Error(TOO_DEEP)
}

/**
 * Makes a lexer refuse, with `TOO_DEEP`, to nest its block or inline lexing deeper than
 * `MAX_NESTING` levels: a container, an emphasis or a link lexes its contents by a call within
 * the call that lexes it. Refused at that depth, a text costs at most that many passes over it.
 */
export function limitRecursion(lexer: Lexer): Lexer {
  let depth = 0
  const nested = <A extends unknown[], R>(lex: (...args: A) => R) =>
    function (this: Lexer, ...args: A): R {
      // The top-level call, and one per container or inline span inside it.
      if (depth > MAX_NESTING) throw new Error(TOO_DEEP)
      depth++
      try {
        return lex.apply(this, args)
      } finally {
        depth--
      }
    }
  lexer.blockTokens = nested(lexer.blockTokens) as Lexer['blockTokens']
  lexer.inlineTokens = nested(lexer.inlineTokens) as Lexer['inlineTokens']
  return lexer
}
