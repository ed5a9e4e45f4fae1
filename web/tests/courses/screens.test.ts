import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createPinia, setActivePinia } from 'pinia'
import { Document, Folder, VideoPlay } from '@element-plus/icons-vue'

vi.mock('element-plus', async (original) => ({
  ...(await original<typeof import('element-plus')>()),
  ElMessage: { error: vi.fn() },
}))

import ElementPlus, { ElMessage } from 'element-plus'
import CourseList from '@/views/CourseList.vue'
import CourseDetail from '@/views/CourseDetail.vue'
import { sectionIcon, statusTag } from '@/components/courses/labels'
import { useCourseStore } from '@/stores/course'
import placeholder from '@/assets/course-placeholder.png'
import { tableChannel, type ChannelCall } from '../channel'
import { CATALOGUE_TEXT, COURSES } from './catalogue'

const toast = vi.mocked(ElMessage.error)
const Empty = { render: () => null }
let wrapper: VueWrapper | null = null
let router: Router
let calls: ChannelCall[]
let catalogue: () => string

beforeEach(() => {
  setActivePinia(createPinia())
  toast.mockClear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  catalogue = () => CATALOGUE_TEXT
  calls = tableChannel({
    get_playlist: () => catalogue(),
    get_section_res: () => JSON.stringify({ hash: 'h', size: 1, res_type: 'pdf', url: 'https://m/a.pdf', token: 't' }),
  })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/courses', component: CourseList },
      { path: '/course/:id', name: 'CourseDetail', component: CourseDetail },
      { path: '/pdf-viewer', component: Empty },
    ],
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
})

async function open(path: string) {
  await router.push(path)
  await router.isReady()
  wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router, ElementPlus] } })
  await flushPromises()
  return wrapper
}

describe('status tags and section icons', () => {
  it.each([
    ['active', '可播放', 'success'],
    ['pending', '待激活', 'warning'],
    ['expired', '已过期', 'danger'],
    ['inactive', '未激活', 'info'],
    ['unenrolled', '未报名', 'info'],
    ['archived', 'archived', 'info'],
    ['constructor', 'constructor', 'info'],
    ['', '', 'info'],
  ])('status %j is labelled %j (%s)', (status, label, type) => {
    expect(statusTag(status)).toEqual({ label, type })
  })

  it.each([
    ['video', VideoPlay],
    ['pdf', Document],
    ['zip', Folder],
    ['markdown', Document],
    ['quiz', Document],
    ['toString', Document],
  ])('section type %s', (type, icon) => {
    expect(sectionIcon(type)).toBe(icon)
  })
})

describe('course list', () => {
  it('shows one card per course with its cover or the shipped placeholder, name, text and tag', async () => {
    const w = await open('/courses')
    const cards = w.findAll('.course-card')
    expect(cards).toHaveLength(3)
    expect(cards.map((c) => c.find('img').attributes('src'))).toEqual([placeholder, 'https://media.example/rust.png', placeholder])
    expect(placeholder).not.toMatch(/^https?:/)
    expect(cards.map((c) => c.find('.course-name').text())).toEqual(['Go 语言入门', 'Rust', 'Numbers'])
    expect(cards[0].find('.course-description').text()).toBe(COURSES[0].description)
    const tags = cards.map((c) => c.find('.el-tag'))
    expect(tags.map((t) => t.text())).toEqual(['可播放', 'archived', '待激活'])
    expect(tags.map((t) => t.classes().find((k) => /^el-tag--(success|warning|danger|info)$/.test(k)))).toEqual([
      'el-tag--success', 'el-tag--info', 'el-tag--warning',
    ])
  })

  it('builds the cards of the first screen at once and every other card after it is drawn, in order', async () => {
    // The test runs the page's frames itself: none until the first screen is checked, then one.
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    const many = Array.from({ length: 150 }, (_, i) => ({ ...COURSES[i % 3], course_id: `m${i}`, course_name: `Course ${i}` }))
    catalogue = () => JSON.stringify({ courses: many, playlist: [] })
    const w = await open('/courses')
    const first = w.findAll('.course-card').length
    expect(first).toBeGreaterThanOrEqual(24)
    expect(first).toBeLessThan(many.length)
    // Nothing more is built before a frame has shown the first screen.
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(w.findAll('.course-card')).toHaveLength(first)
    // The rest come once that one frame has been drawn: no second frame is waited for.
    for (const callback of frames.splice(0)) callback(performance.now())
    await vi.waitFor(() => expect(w.findAll('.course-card')).toHaveLength(many.length), { timeout: 2000 })
    expect(frames).toHaveLength(0)
    expect(w.findAll('.course-name').map((n) => n.text())).toEqual(many.map((c) => c.course_name))
    expect(w.findAll('.course-card')[149].find('.el-tag').classes()).toContain('el-tag--warning')
  })

  // A catalogue longer than any first screen, and the names its cards must show, in order.
  const longCatalogue = (length: number, name = (i: number) => `Course ${i}`) =>
    Array.from({ length }, (_, i) => ({ ...COURSES[i % 3], course_id: `m${i}`, course_name: name(i) }))
  const shownNames = (w: VueWrapper) => w.findAll('.course-name').map((n) => n.text())

  it.each([
    ['a longer catalogue', 3, 150, (i: number) => `Course ${i}`],
    ['a shorter catalogue', 150, 3, (i: number) => `Course ${i}`],
    ['the same courses renamed', 150, 150, (i: number) => `课程 ${i}（新）`],
  ])('shows %s in full when the service answers one', async (_, before, after, name) => {
    catalogue = () => JSON.stringify({ courses: longCatalogue(before), playlist: [] })
    const w = await open('/courses')
    await vi.waitFor(() => expect(w.findAll('.course-card')).toHaveLength(before), { timeout: 10000 })
    const changed = longCatalogue(after, name)
    catalogue = () => JSON.stringify({ courses: changed, playlist: [] })
    await router.push('/course/m1')
    await router.push('/courses')
    await flushPromises()
    await vi.waitFor(() => expect(shownNames(w)).toEqual(changed.map((c) => c.course_name)), { timeout: 10000 })
    await w.findAll('.course-card')[after - 1].trigger('click')
    await flushPromises()
    expect(useCourseStore().currentCourse?.course_name).toBe(name(after - 1))
  })

  it('lets a catalogue go that is left before its cards are built', async () => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    catalogue = () => JSON.stringify({ courses: longCatalogue(150), playlist: [] })
    const w = await open('/courses')
    await router.push('/course/m1')
    await flushPromises()
    for (const callback of frames.splice(0)) callback(performance.now())
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(w.find('.course-list').exists()).toBe(false)
    expect(console.error).not.toHaveBeenCalled()
  })

  it('lays the cards out 1, 2, 3, 4 and 6 a row by the window width', async () => {
    const w = await open('/courses')
    const col = w.find('.el-col')
    expect(col.classes()).toEqual(expect.arrayContaining(['el-col-xs-24', 'el-col-sm-12', 'el-col-md-8', 'el-col-lg-6', 'el-col-xl-4']))
  })

  it('selects the clicked course and opens its page', async () => {
    const w = await open('/courses')
    await w.findAll('.course-card')[1].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/course/c2')
    expect(useCourseStore().currentCourse?.course_id).toBe('c2')
    expect(w.find('.course-title').text()).toBe('Rust')
    // The page used the selection: the catalogue was fetched once, by the list.
    expect(calls.filter((c) => c.name === 'get_playlist')).toHaveLength(1)
  })

  it('keeps showing the cards when a later load fails', async () => {
    const w = await open('/courses')
    catalogue = () => 'Not logged in'
    await router.push('/course/c1')
    await router.push('/courses')
    await flushPromises()
    expect(w.findAll('.course-card')).toHaveLength(3)
    expect(toast).toHaveBeenCalledWith('加载课程失败')
  })
})

describe('course page', () => {
  it('after a reload, loads the catalogue first and shows the course with its section icons', async () => {
    const w = await open('/course/c1')
    expect(calls.map((c) => c.name)).toEqual(['get_playlist'])
    expect(w.find('.course-title').text()).toBe('Go 语言入门')
    expect(w.find('.course-cover img').attributes()).toMatchObject({ src: '', alt: 'Go 语言入门' })
    expect(w.find('.sections-title').text()).toBe('课程章节')
    const items = w.findAll('.section-item')
    expect(items.map((i) => i.find('.section-name').text())).toEqual(['安装', '讲义', '示例', '练习', '测验'])
    const icons = w.findAllComponents('.section-icon').map((icon) => icon.findComponent(VideoPlay).exists() ? 'video' : icon.findComponent(Folder).exists() ? 'folder' : icon.findComponent(Document).exists() ? 'document' : '?')
    expect(icons).toEqual(['video', 'document', 'folder', 'document', 'document'])
  })

  it('opens a clicked section', async () => {
    const w = await open('/course/c1')
    await w.findAll('.section-item')[1].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/pdf-viewer')
    expect(calls.at(-1)?.args).toEqual({ sectionId: 's3' })
  })

  it('for an id the catalogue does not hold, ends on the course list with two toasts, never on the current course', async () => {
    const store = useCourseStore()
    await store.loadCourses()
    store.setCurrentCourse('c2')
    const w = await open('/course/c9')
    expect(router.currentRoute.value.path).toBe('/courses')
    expect(toast.mock.calls).toEqual([['加载课程详情失败'], ['加载课程信息失败']])
    expect(w.find('.course-title').exists()).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to load course:', 'c9')
  })
})
