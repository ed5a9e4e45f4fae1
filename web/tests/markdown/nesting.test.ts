import { afterEach, describe, expect, it, vi } from 'vitest'
import { Lexer } from 'marked'
import { renderMarkdown, renderMarkdownOrText } from '@/markdown'
import { TOO_DEEP } from '@/markdown/limits'

const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join('\n')

// Outside text nested far deeper than any document, in every way Markdown nests blocks. Each
// took marked seconds in the web engine, or overflowed its stack.
const DEEP_BLOCKS: [string, string][] = [
  ['a list nested 300 deep', lines(300, (i) => '  '.repeat(i) + '- item')],
  ['a list nested 1000 deep', lines(1000, (i) => '  '.repeat(i) + '- item')],
  ['ordered items', lines(300, (i) => '   '.repeat(i) + '1. item')],
  ['items under tabs', lines(300, (i) => '\t'.repeat(i) + '- item')],
  ['items under spaces and tabs', lines(300, (i) => ' \t'.repeat(i) + '* item')],
  ['items with indented continuation lines', lines(300, (i) => '  '.repeat(i) + '- item\n' + '  '.repeat(i + 1) + 'more')],
  ['items on one line', '- '.repeat(2000) + 'x'],
  ['quotes', '>'.repeat(20000) + ' x'],
  ['lists in quotes', lines(300, (i) => '> '.repeat(i) + '- item')],
  ['quotes in lists', lines(300, (i) => '  '.repeat(i) + '- > item')],
  ['quotes and items on one line', '> 1. '.repeat(1000) + 'x'],
  ['a list item of 5000 indented lines', '- item\n' + lines(5000, () => '  text text text')],
  ['a list item of 5000 lazy lines', '- item\n' + lines(5000, () => 'text text text')],
]

// Inline nesting: emphasis in emphasis, links in links.
const DEEP_INLINE: [string, string][] = [
  ['emphasis nested 1000 deep', '*a '.repeat(1000) + 'x' + ' a*'.repeat(1000)],
  ['strong emphasis nested 1000 deep', '__a '.repeat(1000) + 'x' + ' a__'.repeat(1000)],
  ['a run of 10000 stars each side', '*'.repeat(10000) + 'a' + '*'.repeat(10000)],
  ['strikethrough in emphasis', '~~*a '.repeat(500) + 'x' + ' a*~~'.repeat(500)],
  ['emphasis in links', '[*a '.repeat(500) + 'x' + ' a*](u)'.repeat(500)],
]

describe('text nested deeper than any document', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each(DEEP_BLOCKS)('refuses %s before lexing it', (_what, text) => {
    const lexed = vi.spyOn(Lexer.prototype, 'blockTokens')
    expect(() => renderMarkdown(text)).toThrow(TOO_DEEP)
    expect(lexed).not.toHaveBeenCalled()
  })

  it.each(DEEP_INLINE)('refuses %s', (_what, text) => {
    expect(() => renderMarkdown(text)).toThrow(TOO_DEEP)
  })

  it('shows each of them as plain text where a screen shows whatever it gets', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const [what, text] of [...DEEP_BLOCKS, ...DEEP_INLINE]) {
      const box = document.createElement('div')
      box.innerHTML = renderMarkdownOrText(text)
      expect(box.querySelector('p.plain-text'), what).not.toBeNull()
      expect(box.querySelector('ul, ol, blockquote, em, strong, a'), what).toBeNull()
    }
  })

  it('keeps each line of the plain text to a few columns of indentation, and every word', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const text = lines(1000, (i) => '  '.repeat(i) + '- item ' + i)
    const box = document.createElement('div')
    box.innerHTML = renderMarkdownOrText(text)
    const shown = box.textContent!.split('\n')
    expect(shown).toHaveLength(1000)
    expect(Math.max(...shown.map((line) => line.search(/\S/)))).toBeLessThanOrEqual(8)
    expect(shown.map((line) => line.trim())).toEqual(text.split('\n').map((line) => line.trim()))
  })

  it('renders links inside link text as marked does, one link without another in it', () => {
    const box = document.createElement('div')
    box.innerHTML = renderMarkdown('[a '.repeat(3000) + 'x' + '](u)'.repeat(3000))
    expect(box.querySelectorAll('a').length).toBeGreaterThan(0)
    expect(box.querySelector('a a')).toBeNull()
  })
})
