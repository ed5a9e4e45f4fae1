import { describe, expect, it } from 'vitest'
import { createMarked, renderMarkdown } from '@/markdown'
import { Slugger, slugOf } from '@/markdown/headings'
import { parseInParts, partsCapture } from '@/markdown/parts'

const idsOf = (html: string) => {
  const box = document.createElement('div')
  box.innerHTML = html
  return [...box.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => h.getAttribute('id'))
}

describe('heading ids', () => {
  it.each<[string, string]>([
    ['Section 9', 'section-9'],
    ['Hello, World!', 'hello-world'],
    ['C++ & Rust', 'c--rust'],
    ['snake_case and kebab-case', 'snake_case-and-kebab-case'],
    ['第1章：实验准备（必读）', '第1章实验准备必读'],
    ['锚点 设置', '锚点-设置'],
    ['Über Café', 'über-café'],
    ['🚀 Launch', '-launch'],
    ['"quoted" <tag> & \'apostrophe\'', 'quoted-tag--apostrophe'],
    ['MiXeD CaSe', 'mixed-case'],
  ])('makes the slug of %j as GitHub does', (text, slug) => {
    expect(slugOf(text)).toBe(slug)
  })

  it('tells repeated headings apart in order, without taking a slug that is already there', () => {
    const slugger = new Slugger()
    expect(['Intro', 'Intro', 'Intro', 'a', 'a-1', 'a'].map((t) => slugger.slug(t))).toEqual([
      'intro',
      'intro-1',
      'intro-2',
      'a',
      'a-1',
      'a-2',
    ])
  })

  it('gives rendered headings their ids from what a reader sees, with the content prefix', () => {
    const md = [
      '# Intro',
      '## Intro',
      '### **Bold** `code` <b>x</b>',
      'Setext heading\n---',
      '#### app',
      '# !!!',
    ].join('\n\n')
    expect(idsOf(renderMarkdown(md))).toEqual([
      'user-content-intro',
      'user-content-intro-1',
      'user-content-bold-code-x',
      'user-content-setext-heading',
      // Never an id of the page itself.
      'user-content-app',
      null,
    ])
  })

  it('starts afresh with each text, and keeps a document rendered in parts one document', () => {
    expect(idsOf(renderMarkdown('# 说明'))).toEqual(['user-content-说明'])
    expect(idsOf(renderMarkdown('# 说明'))).toEqual(['user-content-说明'])
    const text = Array.from({ length: 40 }, (_, i) => `## 步骤\n\n第 ${i} 段。`).join('\n\n')
    const parts = parseInParts(createMarked(partsCapture()), text, 32)
    expect(parts.length).toBeGreaterThanOrEqual(10)
    const ids = idsOf(parts.join(''))
    expect(ids.slice(0, 3)).toEqual(['步骤', '步骤-1', '步骤-2'])
    expect(new Set(ids).size).toBe(40)
  })
})
