// Marked's rules as this web engine runs them fast. Every block rule, and most inline ones, is a
// regular expression anchored with `^` and tried on the whole rest of the document. The web
// engine's JavaScript (JavaScriptCore) does not stop such an expression at the start when it
// holds a counted group repetition (marked's `hr` rule has `(?:-[\t ]*){3,}`): it tries it at
// every position of the text, so each rule costs the whole remaining document and a long one
// takes seconds to minutes, with the window frozen. The same expression with the sticky flag is
// tried at `lastIndex` alone. With `lastIndex` at 0, and without the multiline flag, `^` and the
// sticky flag ask for the same single position, so a sticky copy matches exactly what the
// original matches.
import { Lexer, type MarkedExtension, type MarkedOptions, type TokensList, type Token } from 'marked'

/** A sticky copy of an anchored rule that always starts at the beginning of the text it is given. */
class StickyRule extends RegExp {
  constructor(rule: RegExp) {
    super(rule.source, `${rule.flags}y`)
  }

  // Every use of a regular expression (`test`, `String.prototype.replace`, `match`, `search`)
  // goes through `exec`; a sticky expression starts at `lastIndex`, which a previous match moved.
  override exec(text: string): RegExpExecArray | null {
    this.lastIndex = 0
    return super.exec(text)
  }

  // `split` and `matchAll` build a new expression through the species, with their own flags.
  static override get [Symbol.species](): RegExpConstructor {
    return RegExp
  }
}

/**
 * True when every alternative at the top of the pattern begins with `^`, so that, without the
 * multiline flag, the expression can only match at the start of the text.
 */
export function anchoredAtStart(source: string): boolean {
  let depth = 0
  let inClass = false
  let alternativeStart = true
  for (let i = 0; i < source.length; i++) {
    const c = source[i]
    if (alternativeStart) {
      if (c !== '^') return false
      alternativeStart = false
      continue
    }
    if (c === '\\') {
      i++
    } else if (inClass) {
      if (c === ']') inClass = false
    } else if (c === '[') {
      inClass = true
    } else if (c === '(') {
      depth++
    } else if (c === ')') {
      depth--
    } else if (c === '|' && depth === 0) {
      alternativeStart = true
    }
  }
  return !alternativeStart
}

/**
 * The sticky form of a rule where it matches the same as the rule: anchored at the start, neither
 * global nor multiline nor already sticky (callers of those move `lastIndex` themselves, or ask
 * for matches after the first line). Any other rule is returned as it is.
 */
export function stickyRule(rule: RegExp): RegExp {
  if (rule instanceof StickyRule || rule.global || rule.sticky || rule.multiline) return rule
  if (!anchoredAtStart(rule.source)) return rule
  return new StickyRule(rule)
}

/**
 * A sticky rule that first asks a quick question of the text, and reports no match at once when
 * the answer is that the rule cannot match there.
 */
class GuardedRule extends StickyRule {
  readonly #mayMatch: (text: string) => boolean

  constructor(rule: RegExp, mayMatch: (text: string) => boolean) {
    super(rule)
    this.#mayMatch = mayMatch
  }

  override exec(text: string): RegExpExecArray | null {
    if (this.#mayMatch(text)) return super.exec(text)
    this.lastIndex = 0
    return null
  }
}

const UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/
// Lines that a setext heading's text never runs past: a blank line, and a line that opens a
// quote, an ATX heading or a list item. Marked's rule refuses to continue the text over each.
const ENDS_HEADING_TEXT = /^(?:[ \t]*$| {0,3}>| {0,3}#{1,6}(?:[ \t]|$)| {0,3}(?:[*+-]|\d{1,9}[.)]) )/

/**
 * False when the text holds no underline line (`===` or `---`) after its first line and before
 * the text of a setext heading must have ended; the heading rule cannot match such a text.
 */
export function mayBeSetextHeading(text: string): boolean {
  let end = text.indexOf('\n')
  while (end >= 0) {
    const next = text.indexOf('\n', end + 1)
    const line = next < 0 ? text.slice(end + 1) : text.slice(end + 1, next)
    if (UNDERLINE.test(line)) return true
    if (next < 0 || ENDS_HEADING_TEXT.test(line)) return false
    end = next
  }
  return false
}

// Marked tries its setext heading rule on every paragraph, and the web engine runs that rule (a
// lazy repetition of alternatives with long look-aheads) some microseconds per character even
// when it is sticky: more than the rest of the paragraph's lexing. Almost no paragraph is a
// setext heading, and a cheap look at its lines says so.
const GUARDS: Record<string, (text: string) => boolean> = {
  lheading: mayBeSetextHeading,
  lheadingAfterDef: mayBeSetextHeading,
}

type RuleTable = Record<string, unknown>

// Marked keeps one table per rule set for the life of the page; the sticky tables follow them.
const stickyTables = new WeakMap<object, RuleTable>()
const stickyCopies = new WeakMap<RegExp, RegExp>()

function cachedSticky(rule: RegExp): RegExp {
  let copy = stickyCopies.get(rule)
  if (!copy) {
    copy = stickyRule(rule)
    stickyCopies.set(rule, copy)
  }
  return copy
}

/**
 * A rule table with each rule in its sticky form. Entries that build a rule from an indent or a
 * bullet give the sticky form of what they build; anything else is kept.
 */
function stickyTable(table: RuleTable, guards: Record<string, (text: string) => boolean> = {}): RuleTable {
  const known = stickyTables.get(table)
  if (known) return known
  const copy: RuleTable = {}
  for (const [name, value] of Object.entries(table)) {
    const guard = Object.hasOwn(guards, name) ? guards[name] : undefined
    if (value instanceof RegExp && guard && stickyRule(value) !== value) copy[name] = new GuardedRule(value, guard)
    else if (value instanceof RegExp) copy[name] = cachedSticky(value)
    else if (typeof value === 'function')
      copy[name] = (...args: unknown[]) => {
        const built: unknown = value(...args)
        return built instanceof RegExp ? cachedSticky(built) : built
      }
    else copy[name] = value
  }
  stickyTables.set(table, copy)
  return copy
}

interface Rules {
  other: RuleTable
  block: RuleTable
  inline: RuleTable
}

type LexerSetup = (lexer: Lexer) => Lexer

/** A lexer for the given options whose tokenizer uses the sticky rules, then given to `setup`. */
function stickyLexer(options: MarkedOptions | undefined, setup: LexerSetup): Lexer {
  const lexer = new Lexer(options)
  // The tokenizer's rules are set by the lexer's constructor, from the options (gfm, pedantic).
  const tokenizer = lexer.options.tokenizer as unknown as { rules: Rules }
  const { other, block, inline } = tokenizer.rules
  tokenizer.rules = { other: stickyTable(other), block: stickyTable(block, GUARDS), inline: stickyTable(inline) }
  return setup(lexer)
}

/**
 * The extension that makes marked lex with the sticky rules: the same tokens, and so the same
 * HTML, in time that grows with the text instead of with its square. Each lexer it makes is
 * passed through `setup` before it lexes (marked takes one lexer hook, so a limit on the lexer
 * comes this way).
 */
export function stickyRules(setup: LexerSetup = (lexer) => lexer): MarkedExtension {
  return {
    hooks: {
      provideLexer(block?: boolean) {
        return block === false
          ? (src: string, options?: MarkedOptions): Token[] =>
              // As marked's own inline lexer: line ends of any system become "\n" first.
              stickyLexer(options, setup).inlineTokens(src.replace(/\r\n|\r/g, '\n'))
          : (src: string, options?: MarkedOptions): TokensList => stickyLexer(options, setup).lex(src)
      },
    },
  }
}
