import { describe, expect, it } from 'vitest'
import { createMarked, renderMarkdown } from '@/markdown'
import { parseInParts, partsCapture, PART_BYTES, renderInParts } from '@/markdown/parts'
import { CORPUS, EDGE } from './corpus'

const paragraphs = (count: number) =>
  Array.from({ length: count }, (_, i) => `第 ${i + 1} 段：*short* paragraph with \`code\`.`).join('\n\n')

// Long texts of every kind of block, raw HTML aside.
const LONG: [string, string][] = [
  ['many paragraphs', paragraphs(3000)],
  ['the corpus many times', CORPUS.filter(([name]) => name !== 'html.md').map(([, t]) => t).join('\n\n').repeat(20)],
  ['a long list', Array.from({ length: 3000 }, (_, i) => `- item ${i}\n  - nested *${i}*`).join('\n')],
  ['reference links defined at the end', paragraphs(2000) + '\n\n[ref] and [other][ref]\n\n' + '[ref]: https://example.com/r "t"'],
]

const domOf = (html: string) => {
  const box = document.createElement('div')
  box.innerHTML = html
  return box.innerHTML
}

describe('a document in parts', () => {
  const inParts = createMarked(partsCapture())
  const whole = createMarked()

  it.each([...CORPUS, ...EDGE, ...LONG])('joins to the HTML of the whole for %s', (_what, text) => {
    let expected: string
    try {
      expected = whole.parse(text, { async: false }) as string
    } catch {
      return
    }
    expect(parseInParts(inParts, text).join('')).toBe(expected)
  })

  it('cuts long text into parts of about the part size, and text with raw HTML not at all', () => {
    const text = paragraphs(3000)
    const parts = parseInParts(inParts, text)
    expect(parts.length).toBeGreaterThanOrEqual(Math.floor(text.length / PART_BYTES))
    expect(parts.length).toBeLessThanOrEqual(Math.ceil(text.length / PART_BYTES) + 1)
    expect(parseInParts(inParts, text + '\n\n<div>\n\n' + text + '\n\n</div>')).toHaveLength(1)
    expect(parseInParts(inParts, text + ' <b>open')).toHaveLength(1)
    // Ordinary parses of the same instance still give the whole HTML.
    expect(inParts.parse(text, { async: false })).toBe(whole.parse(text, { async: false }))
  })

  it.each([...CORPUS, ...LONG])('shows, sanitised part by part, what the whole shows for %s', async (_what, text) => {
    const box = document.createElement('div')
    box.innerHTML = '<p>before</p>'
    await renderInParts(box, text, () => true)
    expect(box.innerHTML).toBe(domOf(renderMarkdown(text)))
  })

  it('stops when the document is no longer wanted, and refuses before it changes anything', async () => {
    const box = document.createElement('div')
    let wanted = true
    const shown = renderInParts(box, paragraphs(3000), () => wanted)
    const first = box.childElementCount
    expect(first).toBeGreaterThan(0)
    wanted = false
    await shown
    expect(box.childElementCount).toBe(first)
    box.innerHTML = '<p>kept</p>'
    await expect(renderInParts(box, '>'.repeat(20000), () => true)).rejects.toThrow('Markdown nested too deeply')
    expect(box.innerHTML).toBe('<p>kept</p>')
    const deepList = Array.from({ length: 1000 }, (_, i) => '  '.repeat(i) + '- item').join('\n')
    await expect(renderInParts(box, paragraphs(3000) + '\n\n' + deepList, () => true)).rejects.toThrow('Markdown nested too deeply')
    const deepEmphasis = '*a '.repeat(1000) + 'x' + ' a*'.repeat(1000)
    await expect(renderInParts(box, paragraphs(3000) + '\n\n' + deepEmphasis, () => true)).rejects.toThrow('Markdown nested too deeply')
    expect(box.innerHTML).toBe('<p>kept</p>')
  })
})
