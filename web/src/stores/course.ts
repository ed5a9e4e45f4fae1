// The catalogue of the logged-in student: every course and the flat list of all their sections,
// as `get_playlist` answers them, and the course that the course page shows. It lives in memory
// for the life of the page; the course list fetches it anew on each visit, and the AI helper
// reads it to name sections. It belongs to one student: when the student logs out or the login
// screen comes back, it is emptied, so that whoever logs in next never sees it.
import { defineStore } from 'pinia'
import { toRaw } from 'vue'
import { ElMessage } from 'element-plus'
import { invoke } from '@/platform'
import { parseRecord, type CourseItem, type Playlist, type PlaylistItem } from '@/api'

export interface CourseState {
  courses: CourseItem[]
  playlist: PlaylistItem[]
  currentCourse: CourseItem | null
  currentPlaylist: PlaylistItem[]
}

// The catalogue text that each courses list was taken from, with the playlist taken with it. A later
// answer of the same text keeps both lists: the course list then has nothing to build again.
const answerOf = new WeakMap<object, { text: string; playlist: object }>()

// Counts the times the store was emptied for another student. A catalogue asked for before that
// belongs to the student who was logged in then: its answer, arriving later, is dropped.
let forgotten = 0

const emptyState = (): CourseState => ({
  courses: [],
  playlist: [],
  currentCourse: null,
  currentPlaylist: [],
})

export const useCourseStore = defineStore('course', {
  state: emptyState,

  actions: {
    /** Fetches the catalogue. A failure keeps the lists the store had and never reaches the caller. */
    async loadCourses(): Promise<void> {
      const asked = forgotten
      try {
        const answer = await invoke<unknown>('get_playlist')
        if (asked !== forgotten) return
        const held = answerOf.get(toRaw(this.courses))
        if (held && held.text === answer && held.playlist === toRaw(this.playlist)) return
        const parsed = parseRecord<Partial<Playlist>>(answer)
        if (!parsed.ok) throw new Error(parsed.text)
        // The core always writes both lists; a catalogue without them is as good as empty.
        this.courses = parsed.value.courses ?? []
        this.playlist = parsed.value.playlist ?? []
        answerOf.set(toRaw(this.courses), { text: answer as string, playlist: toRaw(this.playlist) })
      } catch (err) {
        // The student who asked has gone: the failure is not the next one's to hear about.
        if (asked !== forgotten) return
        console.error('Failed to load courses:', err)
        ElMessage.error('加载课程失败')
      }
    },

    /**
     * Empties the catalogue and the current course for the next student, and drops the answers
     * of loads still under way.
     */
    forgetAccount(): void {
      forgotten += 1
      Object.assign(this, emptyState())
    },

    /** Selects the course with this id and its sections; an unknown id changes nothing. */
    setCurrentCourse(courseId: string): void {
      const course = this.courses.find((c) => c.course_id === courseId)
      if (!course) return
      this.currentCourse = course
      this.currentPlaylist = this.playlist.filter((s) => s.course_id === courseId)
    },

    /**
     * Selects a course for the course page, fetching the catalogue first when the page was
     * reloaded. Resolves false (after its toast) when the catalogue does not hold the course.
     */
    async loadCourseDetail(courseId: string): Promise<boolean> {
      try {
        if (this.courses.length === 0) await this.loadCourses()
        this.setCurrentCourse(courseId)
        if (!this.courses.some((c) => c.course_id === courseId)) throw new Error('Course not found')
        return true
      } catch (err) {
        console.error('Failed to load course detail:', err)
        ElMessage.error('加载课程详情失败')
        return false
      }
    },

    /** The name of a section of the catalogue, or null when the catalogue does not hold it. */
    getSectionNameById(sectionId: string): string | null {
      if (this.playlist.length === 0) return null
      return this.playlist.find((s) => s.section_id === sectionId)?.section_name ?? null
    },
  },
})
