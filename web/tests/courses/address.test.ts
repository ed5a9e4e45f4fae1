// Course ids travel in the address: a card click puts the id into the course page's path, and
// the page reads it back from there, also after a reload. Ids are texts of any kind, so each odd
// one goes through the page's real route table, the real router and the document's own address.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'

vi.mock('element-plus', async (original) => ({
  ...(await original<typeof import('element-plus')>()),
  ElMessage: { error: vi.fn() },
}))

import ElementPlus, { ElMessage } from 'element-plus'
import type { CourseItem, PlaylistItem } from '@/api'
import { tableChannel } from '../channel'
import { reload, visit } from '../address'
import { courseIdFromParam, courseIdParam } from '@/router/courseId'

const ODD_IDS = [
  'a/b',
  '/lead/and/trail/',
  'x?y=1',
  'p#q',
  '100%',
  '50%25',
  '%E4%B8%AD',
  'with  space ',
  '数据结构 与算法',
  '..',
  '.',
  '...',
  'a/../b',
  '',
  '~',
  '~2E',
  'v1.2',
  'c+d&e=f',
  "quote'\"<>",
  'c-ds',
]

const course = (id: string, i: number): CourseItem => ({
  course_id: id,
  course_name: `课程 ${i}`,
  description: '',
  image_url: '',
  status: 'active',
})
const COURSES = ODD_IDS.map(course)
const PLAYLIST: PlaylistItem[] = ODD_IDS.map((id, i) => ({
  course_id: id,
  section_id: `s${i}`,
  course_name: `课程 ${i}`,
  section_name: `第 ${i} 节`,
  section_type: 'video',
}))

const toast = vi.mocked(ElMessage.error)
let wrapper: VueWrapper | null = null
let playlistCalls = 0

beforeEach(() => {
  toast.mockClear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  playlistCalls = 0
  tableChannel({
    get_playlist: () => (++playlistCalls, JSON.stringify({ playlist: PLAYLIST, courses: COURSES })),
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

// The page as the program shows it: a fresh store and the page's own routes.
async function show(router: Awaited<ReturnType<typeof visit>>) {
  wrapper?.unmount()
  wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router, createPinia(), ElementPlus] } })
  await flushPromises()
  return wrapper
}

describe('a course id in the address', () => {
  it.each(ODD_IDS.map((id, i) => [id, i] as const))('%j opens its course and comes back after a reload', async (_id, i) => {
    const w = await show(await visit('/courses'))
    const cards = w.findAll('.course-card')
    expect(cards).toHaveLength(ODD_IDS.length)
    await cards[i].trigger('click')
    await flushPromises()
    expect(w.find('.course-title').text()).toBe(`课程 ${i}`)
    expect(w.findAll('.section-name').map((s) => s.text())).toEqual([`第 ${i} 节`])
    const address = location.pathname + location.search + location.hash
    expect(location.pathname.startsWith('/course/')).toBe(true)
    expect(location.search + location.hash).toBe('')

    // A reload reads the id from the address alone: the store is new and fetches the catalogue.
    const again = await show(await reload())
    expect(location.pathname + location.search + location.hash).toBe(address)
    expect(again.find('.course-title').text()).toBe(`课程 ${i}`)
    expect(playlistCalls).toBe(2)
    expect(toast).not.toHaveBeenCalled()
  })

  it('keeps an ordinary id as it is in the address', async () => {
    const w = await show(await visit('/courses'))
    await w.findAll('.course-card')[ODD_IDS.indexOf('c-ds')].trigger('click')
    await flushPromises()
    expect(location.pathname).toBe('/course/c-ds')
  })
})

describe('the course page parameter', () => {
  it('stands for each id alone and never holds a dot or an empty segment', () => {
    const params = ODD_IDS.map(courseIdParam)
    expect(new Set(params).size).toBe(ODD_IDS.length)
    for (const [i, param] of params.entries()) {
      expect(courseIdFromParam(param)).toBe(ODD_IDS[i])
      expect(param).not.toMatch(/^$|\./)
    }
  })

  it('keeps an escape it does not know as it is', () => {
    expect(courseIdFromParam('~zz~2E~')).toBe('~zz.~')
  })
})
