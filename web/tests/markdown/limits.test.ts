import { describe, expect, it } from 'vitest'
import { renderMarkdown } from '@/markdown'
import { MAX_QUOTE_DEPTH, quoteDepth, TOO_DEEP } from '@/markdown/limits'

describe('the nesting a Markdown text may have', () => {
  const CASES: [string, number][] = [
    ['', 0],
    ['text', 0],
    ['> a', 1],
    ['>>> a', 3],
    ['> > > a', 3],
    ['   >   > a', 2],
    ['>    > a', 1],
    ['    > a', 0],
    ['a > b >> c', 0],
    ['> a\n>>>>> b\n>> c', 5],
    ['>'.repeat(20000), 20000],
    ['x\n' + '>'.repeat(7) + '\n', 7],
  ]

  it('counts the quote markers that open a line, each after at most three spaces', () => {
    for (const [text, depth] of CASES) expect(quoteDepth(text), JSON.stringify(text.slice(0, 30))).toBe(depth)
  })

  it('renders quotes nested as deeply as it allows, and refuses deeper ones', () => {
    const deepest = renderMarkdown('>'.repeat(MAX_QUOTE_DEPTH) + ' x')
    expect(deepest.match(/<blockquote>/g)).toHaveLength(MAX_QUOTE_DEPTH)
    expect(() => renderMarkdown('>'.repeat(MAX_QUOTE_DEPTH + 1) + ' x')).toThrow(TOO_DEEP)
    expect(() => renderMarkdown('ok\n\n' + '> '.repeat(MAX_QUOTE_DEPTH + 1))).toThrow(TOO_DEEP)
  })
})
