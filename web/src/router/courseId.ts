// The course page's address holds the course id, and ids are texts of any kind. The router
// percent-encodes the parameter (so "/", "?", "#", "%" and spaces stay inside it) and decodes it
// when it reads the address. Two things it cannot do are left to this escape: a path segment
// that is "." or ".." (or empty) is folded away by every URL parser, and a "." would make the
// program's asset server take the path for a file. So "." and the escape character "~" are
// written as "~2E" and "~7E", and the empty id as a lone "~"; ids without either character keep
// their plain form ("/course/c-ds").
import type { RouteLocationRaw } from 'vue-router'

const ESCAPES: Record<string, string> = { '.': '~2E', '~': '~7E' }
const UNESCAPES: Record<string, string> = { '~2E': '.', '~7E': '~' }
const EMPTY = '~'

/** The route parameter that stands for `id`. */
export function courseIdParam(id: string): string {
  if (id === '') return EMPTY
  return id.replace(/[.~]/g, (c) => ESCAPES[c])
}

/** The course id that a route parameter stands for; an unknown escape is kept as it is. */
export function courseIdFromParam(param: string): string {
  if (param === EMPTY) return ''
  return param.replace(/~(2E|7E)/g, (escape) => UNESCAPES[escape])
}

/** Where a card click goes: the course page of this id. */
export function courseLocation(id: string): RouteLocationRaw {
  return { name: 'CourseDetail', params: { id: courseIdParam(id) } }
}
