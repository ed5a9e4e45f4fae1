import { describe, expect, it } from 'vitest'
import { Marked, type Token } from 'marked'
import { renderMarkdown } from '@/markdown'
import { MAX_ITEM_TEXT_LINES, MAX_NESTED_LINES, MAX_NESTING, measureNesting, TOO_DEEP } from '@/markdown/limits'
import { CORPUS, EDGE } from './corpus'

const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n')

// The containers marked itself nests: the depth of its tokens.
const plain = new Marked()
function lexedDepth(text: string): number {
  const deepest = (tokens: Token[], depth: number): number => {
    let most = depth
    for (const token of tokens) {
      if (token.type === 'list') for (const item of token.items) most = Math.max(most, deepest(item.tokens, depth + 1))
      else if (token.type === 'blockquote') most = Math.max(most, deepest(token.tokens ?? [], depth + 1))
    }
    return most
  }
  return deepest(plain.lexer(text), 0)
}

// Each kind of block nesting, 40 levels deep unless said otherwise, with the depth the pass must
// measure. It matches marked's own depth, except where marked opens fewer levels than CommonMark
// reads (an ordered item other than 1 does not interrupt a paragraph, a lazy line ends marked's
// list): there the pass counts the deeper reading.
const KINDS: [string, string, number][] = [
  ['nothing', '', 0],
  ['a paragraph', 'text\nmore', 0],
  ['a quote', '> a', 1],
  ['quote markers together', '>>> a', 3],
  ['quote markers with spaces', '> > > a', 3],
  ['indented quote markers', '   >   > a', 2],
  ['a quote in a quote indented after the marker', '>    > a', 2],
  ['a quote marker indented as code', '    > a', 0],
  ['quote markers inside a line', 'a > b >> c', 0],
  ['the deepest line of several', '> a\n>>>>> b\n>> c', 5],
  ['quotes', '>'.repeat(40) + ' x', 40],
  ['bullets, two spaces a level', lines(40, (i) => '  '.repeat(i) + '- item'), 40],
  ['stars and pluses', lines(40, (i) => '  '.repeat(i) + (i % 2 ? '* item' : '+ item')), 40],
  ['ordered items', lines(40, (i) => '   '.repeat(i) + '1. item'), 40],
  ['ordered items numbered other than 1', lines(40, (i) => '    '.repeat(i) + '10. item'), 40],
  ['tabs', lines(40, (i) => '\t'.repeat(i) + '- item'), 40],
  ['ordered items under tabs', lines(40, (i) => '\t'.repeat(i) + '1) item'), 40],
  ['spaces and tabs mixed', lines(40, (i) => ' \t'.repeat(i) + '- item'), 40],
  ['items with wide gaps after the marker', lines(40, (i) => '     '.repeat(i) + '-    item'), 40],
  ['items on one line', '- '.repeat(40) + 'x', 40],
  ['items with indented continuation lines', lines(40, (i) => '  '.repeat(i) + '- item\n' + '  '.repeat(i + 1) + 'more'), 40],
  ['items with lazy continuation lines', lines(40, (i) => '  '.repeat(i) + '- item\nlazy'), 40],
  ['items apart', lines(40, (i) => '  '.repeat(i) + '- item\n'), 40],
  ['lists in quotes', lines(40, (i) => '> '.repeat(i) + '- item'), 40],
  ['quotes in lists', lines(40, (i) => '  '.repeat(i) + '- > item'), 41],
  ['quotes and items on one line', '> - '.repeat(20) + 'x', 40],
  ['an item marker indented as code', '    - a\n    - b', 0],
  ['items in a fenced block', '- a\n  ```\n  - b\n    - c\n  ```', 1],
  ['a thematic break is no item', '- - -\n* * *', 0],
  ['a blank quote line in a list in a quote', '> - a\n>\n>   b', 2],
  ['a blank quote line after a nested quote', '> > a\n>\n> b', 2],
  ['an item holding a thematic break', '* - - -', 1],
]

describe('the nesting of a Markdown text', () => {
  it.each(KINDS)('measures %s', (_kind, text, depth) => {
    expect(measureNesting(text).depth).toBe(depth)
    expect(measureNesting(text).depth).toBeGreaterThanOrEqual(lexedDepth(text))
  })

  it('never measures less than marked nests, for every text of the test corpus', () => {
    for (const [name, text] of [...CORPUS, ...EDGE])
      expect(measureNesting(text).depth, name).toBeGreaterThanOrEqual(lexedDepth(text))
  })

  it('counts the lines of a paragraph in a list item, from the line that opens it', () => {
    const CASES: [string, number][] = [
      ['- a\n  b\n  c', 3],
      ['- a\nb\nc', 3],
      ['- a\n  b\n\n  c', 2],
      ['- a\n- b\n- c', 1],
      ['- a\n  ```\n  x\n  y\n  z\n  ```', 1],
      ['a\nb\nc', 0],
      ['> a\n> b', 0],
      ['- a\n  > b\n  > c', 1],
    ]
    for (const [text, count] of CASES) expect(measureNesting(text).itemTextLines, JSON.stringify(text)).toBe(count)
  })

  it('takes one pass over a text nested far too deeply, stopping past the limit', () => {
    expect(measureNesting('>'.repeat(20000), MAX_NESTING).depth).toBe(MAX_NESTING + 1)
    expect(measureNesting('- '.repeat(100000) + 'x' + '\n'.repeat(100000), MAX_NESTING).depth).toBe(MAX_NESTING + 1)
  })

  it('renders containers nested as deeply as it allows, and refuses deeper ones', () => {
    const quotes = (depth: number) => '>'.repeat(depth) + ' x'
    const list = (depth: number) => lines(depth, (i) => '  '.repeat(i) + '- x')
    expect(renderMarkdown(quotes(MAX_NESTING)).match(/<blockquote>/g)).toHaveLength(MAX_NESTING)
    expect(renderMarkdown(list(MAX_NESTING)).match(/<li>/g)).toHaveLength(MAX_NESTING)
    expect(() => renderMarkdown(quotes(MAX_NESTING + 1))).toThrow(TOO_DEEP)
    expect(() => renderMarkdown('ok\n\n' + '> '.repeat(MAX_NESTING + 1))).toThrow(TOO_DEEP)
    expect(() => renderMarkdown(list(MAX_NESTING + 1))).toThrow(TOO_DEEP)
  })

  it('counts each line once for every container it lies in beyond the first', () => {
    const CASES: [string, number][] = [
      ['a\nb', 0],
      ['- a\n- b', 0],
      ['- a\n  - b\n  - c', 2],
      ['> > a\n> > b\n>\n> c', 2],
      ['- a\n  - b\n    - c\n      d\nlazy', 1 + 2 + 2 + 2],
      [lines(40, (i) => '  '.repeat(i) + '- x'), (39 * 40) / 2],
    ]
    for (const [text, count] of CASES) expect(measureNesting(text).nestedLines, JSON.stringify(text)).toBe(count)
  })

  it('renders as many nested lines as it allows, and refuses more', () => {
    // Items 32 deep, under a list that opens the levels above them.
    const list = lines(MAX_NESTING - 1, (i) => '  '.repeat(i) + '- x')
    const deep = (count: number) => list + '\n' + lines(count, () => '  '.repeat(MAX_NESTING - 1) + '- y')
    const opening = measureNesting(list).nestedLines
    const fits = Math.floor((MAX_NESTED_LINES - opening) / (MAX_NESTING - 1))
    expect(measureNesting(deep(fits)).nestedLines).toBeLessThanOrEqual(MAX_NESTED_LINES)
    expect(measureNesting(deep(fits + 1)).nestedLines).toBeGreaterThan(MAX_NESTED_LINES)
    expect(renderMarkdown(deep(fits)).match(/<li>/g)).toHaveLength(MAX_NESTING - 1 + fits)
    expect(() => renderMarkdown(deep(fits + 1))).toThrow(TOO_DEEP)
  })

  it('renders a paragraph in a list item as long as it allows, and refuses a longer one', () => {
    const item = (count: number) => '- item\n' + lines(count - 1, () => '  text')
    expect(renderMarkdown(item(MAX_ITEM_TEXT_LINES)).match(/<li>/g)).toHaveLength(1)
    expect(() => renderMarkdown(item(MAX_ITEM_TEXT_LINES + 1))).toThrow(TOO_DEEP)
  })
})
