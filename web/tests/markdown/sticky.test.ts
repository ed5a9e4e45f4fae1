import { afterEach, describe, expect, it, vi } from 'vitest'
import { Marked, type MarkedExtension } from 'marked'
import { markedHighlight } from 'marked-highlight'
import { highlightCode } from '@/markdown'
import { headingIds } from '@/markdown/headings'
import { anchoredAtStart, mayBeSetextHeading, stickyRule, stickyRules } from '@/markdown/sticky'
import { CORPUS, EDGE } from './corpus'

// Marked with its own rules, with the same highlighting and heading ids as the page's.
function plainMarked(...extensions: MarkedExtension[]): Marked {
  return new Marked(
    markedHighlight({ langPrefix: 'hljs language-', highlight: highlightCode }),
    headingIds(),
    ...extensions,
  )
}

// The same with the sticky rules, as the page's renderer has them (without its nesting limit,
// which refuses the deepest texts of the corpus; see limits.test.ts).
function createMarked(...extensions: MarkedExtension[]): Marked {
  return new Marked(
    stickyRules(),
    markedHighlight({ langPrefix: 'hljs language-', highlight: highlightCode }),
    headingIds(),
    ...extensions,
  )
}

const OPTIONS: [string, MarkedExtension][] = [
  ['the default options', {}],
  ['line breaks as breaks', { breaks: true }],
  ['without GitHub extensions', { gfm: false }],
  ['pedantic', { gfm: false, pedantic: true }],
]

function parse(marked: Marked, text: string): string {
  try {
    return marked.parse(text, { async: false }) as string
  } catch (err) {
    // Both must fail the same way on a text they cannot lex (a stack overflow, say).
    return `failed: ${err instanceof Error ? err.constructor.name : typeof err}`
  }
}

describe('the sticky rules', () => {
  describe.each(OPTIONS)('with %s', (_name, options) => {
    it.each([...CORPUS, ...EDGE])('give the same HTML as marked for %s', (_what, text) => {
      expect(parse(createMarked(options), text)).toBe(parse(plainMarked(options), text))
    })
  })

  it('give the same HTML for the whole corpus in one document, and through marked\'s inline parse', () => {
    const text = [...CORPUS, ...EDGE].map(([, t]) => t).join('\n\n')
    expect(parse(createMarked(), text)).toBe(parse(plainMarked(), text))
    for (const [, t] of [...CORPUS, ...EDGE])
      expect(createMarked().parseInline(t, { async: false })).toBe(plainMarked().parseInline(t, { async: false }))
  })

  it('give the same HTML with a screen\'s own extensions after them', () => {
    const links: MarkedExtension = {
      renderer: { link: ({ href, text }) => (href.includes('!') ? `<a class="detail-link" href="${href}">${text}</a>` : false) },
    }
    for (const [, text] of CORPUS) expect(parse(createMarked(links), text)).toBe(parse(plainMarked(links), text))
  })

  describe('rule by rule', () => {
    afterEach(() => vi.restoreAllMocks())

    // Every rule that this web engine would try at every position of the text (anchored with `^`,
    // neither global nor multiline) runs sticky over a long document.
    it('leave no rule anchored at the start to run over the document unsticky', () => {
      const unsticky = new Set<string>()
      const exec = RegExp.prototype.exec
      vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, text: string) {
        if (text.length > 1000 && !this.sticky && !this.global && !this.multiline && anchoredAtStart(this.source))
          unsticky.add(this.source.slice(0, 40))
        return exec.call(this, text)
      })
      const text = [...CORPUS.map(([, t]) => t), ...EDGE.slice(0, 18).map(([, t]) => t)].join('\n\n').repeat(4)
      parse(createMarked(), text)
      parse(createMarked({ breaks: true }), text)
      expect([...unsticky]).toEqual([])
    })
  })
})

describe('a rule in its sticky form', () => {
  it.each([
    ['^a', true],
    ['^(?:a|b)', true],
    ['^a|^b', true],
    ['^a|b', false],
    ['a', false],
    ['a^', false],
    ['^a\\|b', true],
    ['^[|]b', true],
    ['^[\\]|]b', true],
    ['^(a|b)|c', false],
    ['^(?:a)|(?:^b)', false],
    ['^', true],
    ['^a|', false],
  ])('counts /%s/ as anchored at the start: %s', (source, anchored) => {
    expect(anchoredAtStart(source)).toBe(anchored)
  })

  it('is made only where it matches the same, and then starts at the beginning every time', () => {
    for (const kept of [/a/, /^a|b/, /^a/g, /^a/m, /^a/y]) expect(stickyRule(kept)).toBe(kept)
    const rule = stickyRule(/^ {0,3}((?:-[\t ]*){3,})/)
    expect(rule.sticky).toBe(true)
    expect(rule.exec('---\nx')?.[0]).toBe('---')
    // A match moves lastIndex; the next text is still read from its start.
    expect(rule.exec('- - -')?.[1]).toBe('- - -')
    expect(rule.test('x\n---')).toBe(false)
    expect('---x'.replace(rule, '*')).toBe('*x')
    expect('---'.match(rule)?.index).toBe(0)
    expect('a---'.search(rule)).toBe(-1)
    expect('---a---'.split(stickyRule(/^-+/))).toEqual(['', 'a---'])
  })

  it('of the setext heading is skipped only where no underline can end a heading', () => {
    for (const text of ['a\n===', 'a\nb\n---', 'a\n   -   ', 'a\n=== x\n---', '\n==='])
      expect(mayBeSetextHeading(text), text).toBe(true)
    for (const text of ['a', 'a\n\n===', 'a\n> q\n===', 'a\n# h\n---', 'a\n- l\n---', 'a\n1. l\n===', 'a\nb\n'])
      expect(mayBeSetextHeading(text), text).toBe(false)
  })

})
