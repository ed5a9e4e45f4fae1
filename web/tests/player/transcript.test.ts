import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import OutlineMenu from '@/components/player/OutlineMenu.vue'
import { parseTranscript } from '@/player/transcript'

const OUTLINE = JSON.stringify([{ start: '00:00', title: '开始' }, { start: '00:10', title: '安装' }])
const CUE = { start: 1, end: 2, text: '你好', speaker: 'ignored' }

describe('transcript', () => {
  let errors: ReturnType<typeof vi.spyOn>
  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  it.each<[string, unknown]>([
    ['a null cue', [null, CUE]],
    ['a cue that is a number', [5]],
    ['a cue without its text', [{ start: 1, end: 2 }]],
    ['a cue with times as text', [{ start: '1', end: '2', text: 'a' }]],
    ['a record in place of the list', { 0: CUE }],
  ])('%s leaves the cue list empty and the outline as it is', (_name, cues) => {
    const t = parseTranscript(JSON.stringify({ nice_subtitle: JSON.stringify(cues), outline: OUTLINE }))
    expect(t.cues).toEqual([])
    expect(t.outline.map((e) => e.title)).toEqual(['开始', '安装'])
    expect(errors).toHaveBeenCalledWith('Error parsing subtitles:', expect.anything())
  })

  it('keeps the start, end and text of each cue, and an outline entry whatever its start', () => {
    const odd = [{ start: null, title: 'a' }, { start: 90, title: 'b' }, { start: '0x:10', title: 'c' }]
    const t = parseTranscript(JSON.stringify({ nice_subtitle: JSON.stringify([CUE]), outline: JSON.stringify(odd) }))
    expect(t.cues).toEqual([{ start: 1, end: 2, text: '你好' }])
    expect(t.outline).toEqual(odd)
    expect(errors).not.toHaveBeenCalled()
  })

  it.each([
    ['an outline entry that is null', JSON.stringify([null]), []],
    ['an outline that is no JSON', '[{', []],
  ])('%s leaves the outline empty, the cues as they are', (_name, outline, entries) => {
    const t = parseTranscript(JSON.stringify({ nice_subtitle: JSON.stringify([CUE]), outline }))
    expect(t.outline).toEqual(entries)
    expect(t.cues).toHaveLength(1)
    expect(errors).toHaveBeenCalledWith('Error parsing outline:', expect.anything())
  })

  it.each(['not json', '{'])('an answer that is no JSON (%s) throws', (answer) => {
    expect(() => parseTranscript(answer)).toThrow()
  })
})

describe('outline menu', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('draws every entry, counting a start that is no time text as 0', async () => {
    const outline = [
      { start: null, title: '空' },
      { start: 90, title: '数' },
      { start: '0x:10', title: '坏' },
      { start: '00:20', title: '第二章' },
    ] as unknown as { start: string; title: string }[]
    const wrapper = mount(OutlineMenu, {
      props: { outline, currentTime: 25, active: true },
      global: { plugins: [ElementPlus], components: ElementPlusIcons },
      attachTo: document.body,
    })
    await wrapper.find('.outline-button').trigger('click')
    await flushPromises()
    const entries = [...document.querySelectorAll('.outline-entry')]
    expect(entries.map((e) => e.querySelector('.outline-title')?.textContent)).toEqual(['空', '数', '坏', '第二章'])
    expect(entries.map((e) => e.classList.contains('current-chapter'))).toEqual([false, false, false, true])
    ;(entries[1] as HTMLElement).click()
    await flushPromises()
    expect(wrapper.emitted('seek')).toEqual([[0]])
    wrapper.unmount()
  })
})
