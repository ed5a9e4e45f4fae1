// What the page keeps in memory for the student who is logged in, and forgetting it. The course
// store is the one page-wide holder of such data: the notices screen and the AI helper panel
// keep what they show in their own instances, which are built anew on each visit and take it
// with them when they are left.
import { useCourseStore } from './course'

/**
 * Forgets everything the page holds for the student who was logged in, so that the next one
 * starts from empty lists. Called when the student logs out and whenever the login screen is
 * shown, since whoever logs in there may be someone else.
 */
export function forgetAccount(): void {
  useCourseStore().forgetAccount()
}
