// The player's menus build their entries when the user first reaches for them, not with the
// control bar: most views never open them, and the bar is built while the video starts.
import { ref } from 'vue'

/**
 * `built` turns true for good at the first sign that the menu is wanted: the pointer over its
 * button, the focus on it, or a click on it (its capture phase comes before the dropdown's own
 * handler). Built then, the entries are in place before the dropdown measures and places its
 * panel; opening it another way (the dropdown's own opening, reported last) builds them too.
 */
export function useLazyMenu() {
  const built = ref(false)
  const build = () => {
    built.value = true
  }
  return { built, build }
}
