import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

vi.mock('element-plus', () => ({ ElMessage: { error: vi.fn() } }))

import { ElMessage } from 'element-plus'
import { useCourseStore } from '@/stores/course'
import { mockChannel, type Answer } from '../channel'
import { CATALOGUE, CATALOGUE_TEXT, COURSES, PLAYLIST } from '../courses/catalogue'

const toast = vi.mocked(ElMessage.error)
let logged: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  setActivePinia(createPinia())
  toast.mockClear()
  logged = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.unstubAllGlobals())

function serve(...answers: Answer[]) {
  return mockChannel(() => answers.shift() ?? { json: CATALOGUE_TEXT })
}

describe('loadCourses', () => {
  it('takes both lists from the catalogue text', async () => {
    const calls = serve({ json: CATALOGUE_TEXT })
    const store = useCourseStore()
    await store.loadCourses()
    expect(calls.map((c) => [c.name, c.args])).toEqual([['get_playlist', {}]])
    expect(store.courses).toEqual(COURSES)
    expect(store.playlist).toEqual(PLAYLIST)
    expect(toast).not.toHaveBeenCalled()
  })

  // A failure text, a text that is JSON but no catalogue, and a rejected call: the toast, the log
  // line, and the lists from before.
  it.each<[string, Answer]>([
    ['a failure text', { json: 'Not logged in' }],
    ['a JSON text that is no object', { json: '[1,2]' }],
    ['a rejected call', { json: 'the command ended without an answer', status: 500 }],
  ])('keeps the old lists after %s', async (_case, failure) => {
    serve({ json: CATALOGUE_TEXT }, failure)
    const store = useCourseStore()
    await store.loadCourses()
    await expect(store.loadCourses()).resolves.toBeUndefined()
    expect(store.courses).toEqual(COURSES)
    expect(store.playlist).toEqual(PLAYLIST)
    expect(toast).toHaveBeenCalledExactlyOnceWith('加载课程失败')
    expect(logged).toHaveBeenCalledWith('Failed to load courses:', expect.anything())
  })

  // What the list shows is built from these very arrays: an answer that equals the one they came
  // from must not hand the list new ones to build all over again.
  it('keeps the lists it holds when the catalogue answers the same text again', async () => {
    serve({ json: CATALOGUE_TEXT }, { json: CATALOGUE_TEXT })
    const store = useCourseStore()
    await store.loadCourses()
    const [courses, playlist] = [store.courses, store.playlist]
    await store.loadCourses()
    expect(store.courses).toBe(courses)
    expect(store.playlist).toBe(playlist)
  })

  it('replaces both lists on every load', async () => {
    serve({ json: CATALOGUE_TEXT }, { json: JSON.stringify({ playlist: [], courses: [COURSES[1]] }) })
    const store = useCourseStore()
    await store.loadCourses()
    await store.loadCourses()
    expect(store.courses).toEqual([COURSES[1]])
    expect(store.playlist).toEqual([])
  })
})

describe('setCurrentCourse', () => {
  it('selects the course and its sections in catalogue order', async () => {
    serve()
    const store = useCourseStore()
    await store.loadCourses()
    store.setCurrentCourse('c1')
    expect(store.currentCourse).toEqual(COURSES[0])
    expect(store.currentPlaylist.map((s) => s.section_id)).toEqual(['s1', 's3', 's4', 's5', 's6'])
  })

  it('changes nothing for an unknown id, or an id that only looks the same as a number', async () => {
    serve()
    const store = useCourseStore()
    await store.loadCourses()
    store.setCurrentCourse('c2')
    store.setCurrentCourse('nope')
    store.setCurrentCourse('03')
    expect(store.currentCourse?.course_id).toBe('c2')
    expect(store.currentPlaylist.map((s) => s.section_id)).toEqual(['s2'])
  })
})

describe('loadCourseDetail', () => {
  it('loads the catalogue first when the store is empty', async () => {
    const calls = serve()
    const store = useCourseStore()
    await expect(store.loadCourseDetail('c2')).resolves.toBe(true)
    expect(calls).toHaveLength(1)
    expect(store.currentCourse).toEqual(COURSES[1])
  })

  it('uses the catalogue it holds', async () => {
    const calls = serve()
    const store = useCourseStore()
    await store.loadCourses()
    await expect(store.loadCourseDetail('3')).resolves.toBe(true)
    expect(calls).toHaveLength(1)
  })

  it('fails for an id the catalogue does not hold, keeping the current course', async () => {
    serve()
    const store = useCourseStore()
    await store.loadCourseDetail('c1')
    await expect(store.loadCourseDetail('c9')).resolves.toBe(false)
    expect(store.currentCourse?.course_id).toBe('c1')
    expect(toast).toHaveBeenCalledExactlyOnceWith('加载课程详情失败')
    expect(logged).toHaveBeenCalledWith('Failed to load course detail:', new Error('Course not found'))
  })

  it('fails without rejecting when the catalogue cannot be loaded', async () => {
    serve({ json: 'Not logged in' })
    const store = useCourseStore()
    await expect(store.loadCourseDetail('c1')).resolves.toBe(false)
    expect(toast.mock.calls).toEqual([['加载课程失败'], ['加载课程详情失败']])
  })
})

describe('getSectionNameById', () => {
  it('is null before the catalogue loads', () => {
    expect(useCourseStore().getSectionNameById('s1')).toBeNull()
  })

  it.each([
    ['s5', '练习'],
    ['s2', '借用'],
    ['s99', null],
  ])('names %s', async (id, name) => {
    serve({ json: JSON.stringify(CATALOGUE) })
    const store = useCourseStore()
    await store.loadCourses()
    expect(store.getSectionNameById(id)).toBe(name)
  })
})

describe('forgetAccount', () => {
  // The next student's catalogue answers, held back until the test lets them go.
  function held() {
    const answers: Array<(answer: Answer) => void> = []
    const calls = mockChannel(() => new Promise<Answer>((resolve) => answers.push(resolve)))
    const answer = async (i: number, a: Answer) => {
      await vi.waitFor(() => expect(answers[i]).toBeDefined())
      answers[i](a)
    }
    return { calls, answer }
  }

  it('empties the catalogue and the current course', async () => {
    serve()
    const store = useCourseStore()
    await store.loadCourses()
    store.setCurrentCourse('c1')
    store.forgetAccount()
    expect(store.$state).toEqual({ courses: [], playlist: [], currentCourse: null, currentPlaylist: [] })
    expect(store.getSectionNameById('s1')).toBeNull()
  })

  // What the next student's failing catalogue leaves: the empty lists, never the last student's.
  it.each<[string, Answer]>([
    ['a failure text', { json: 'Not logged in' }],
    ['a catalogue cut off', { json: CATALOGUE_TEXT.slice(0, 40) }],
    ['a rejected call', { json: 'the command ended without an answer', status: 500 }],
  ])('keeps the lists empty after %s', async (_case, failure) => {
    serve({ json: CATALOGUE_TEXT }, failure)
    const store = useCourseStore()
    await store.loadCourses()
    store.forgetAccount()
    await store.loadCourses()
    expect(store.courses).toEqual([])
    expect(store.playlist).toEqual([])
    expect(toast).toHaveBeenCalledExactlyOnceWith('加载课程失败')
  })

  it('drops the answer of a load that was asked for before', async () => {
    const core = held()
    const store = useCourseStore()
    const before = store.loadCourses()
    store.forgetAccount()
    const after = store.loadCourses()
    const next = JSON.stringify({ playlist: [], courses: [COURSES[2]] })
    await core.answer(1, { json: next })
    await after
    await core.answer(0, { json: CATALOGUE_TEXT })
    await before
    expect(store.courses).toEqual([COURSES[2]])
    expect(store.playlist).toEqual([])
  })

  it('says nothing of a load that failed for the student before', async () => {
    const core = held()
    const store = useCourseStore()
    const before = store.loadCourses()
    store.forgetAccount()
    await core.answer(0, { json: 'Not logged in' })
    await before
    expect(toast).not.toHaveBeenCalled()
    expect(logged).not.toHaveBeenCalled()
  })

  it('lets the course page load the next catalogue instead of showing the last course', async () => {
    serve({ json: CATALOGUE_TEXT }, { json: JSON.stringify({ playlist: [], courses: [COURSES[1]] }) })
    const store = useCourseStore()
    await store.loadCourseDetail('c1')
    store.forgetAccount()
    await expect(store.loadCourseDetail('c1')).resolves.toBe(false)
    expect(store.currentCourse).toBeNull()
    await expect(store.loadCourseDetail('c2')).resolves.toBe(true)
    expect(store.currentCourse).toEqual(COURSES[1])
  })
})
