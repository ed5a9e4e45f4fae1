import { describe, expect, it } from 'vitest'
import { createMarked, renderMarkdown, sanitizeHtml } from '@/markdown'

// Parses rendered HTML the way the page inserts it, so the checks look at elements, not text.
function dom(html: string): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = html
  return root
}

describe('renderMarkdown sanitising', () => {
  it.each([
    ['an image with an error handler', '<img src=x onerror="alert(1)">'],
    ['a script element', '<script>alert(1)</script>\n\ntext'],
    ['a javascript: link', '[click](javascript:alert(1))'],
    ['a javascript: link written as HTML', '<a href="JaVaScRiPt:alert(1)">x</a>'],
    ['an inline handler on any element', '<p onclick="alert(1)" onmouseover="alert(2)">hi</p>'],
    ['an iframe with a data address', '<iframe src="data:text/html,<script>alert(1)</script>"></iframe>'],
    ['a form whose address is script', '<form action="javascript:alert(1)"><button formaction="javascript:alert(2)">go</button></form>'],
    ['an SVG with a script address', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>'],
  ])('%s comes out harmless', (_case, md) => {
    const root = dom(renderMarkdown(md))
    expect(root.querySelector('script, iframe')).toBeNull()
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.attributes) {
        expect(attr.name).not.toMatch(/^on/i)
        expect(attr.value).not.toMatch(/^\s*javascript:/i)
      }
    }
  })

  it('keeps ordinary links, images and the highlighting of a fenced block', () => {
    const root = dom(renderMarkdown('[docs](https://go.dev/doc/) ![logo](https://m.example/a.png)\n\n```go\nfunc main() {}\n```\n'))
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://go.dev/doc/')
    expect(root.querySelector('img')?.getAttribute('src')).toBe('https://m.example/a.png')
    const code = root.querySelector('pre > code')!
    expect(code.className).toBe('hljs language-go')
    expect(code.querySelector('span.hljs-keyword')?.textContent).toBe('func')
  })

  it('highlights a block without a known language as plain text and one without a mark not at all', () => {
    const root = dom(renderMarkdown('```klingon\nx <y>\n```\n\n```\nplain\n```\n'))
    const [unknown, bare] = root.querySelectorAll('pre > code')
    expect(unknown.className).toBe('hljs language-klingon')
    expect(unknown.textContent).toBe('x <y>\n')
    expect(unknown.children).toHaveLength(0)
    expect(bare.className).toBe('')
  })

  it('sanitises with a screen\'s own extensions too', () => {
    const marked = createMarked({ renderer: { link: ({ href, text }) => `<a href="${href}" onclick="go()">${text}</a>` } })
    const root = dom(renderMarkdown('[a](https://x.example)', marked))
    expect(root.querySelector('a')?.getAttribute('onclick')).toBeNull()
    expect(sanitizeHtml('<b onclick="x()">b</b>')).toBe('<b>b</b>')
  })
})
