// The side menu's width: wide while the pointer is over it, narrow half a second after the pointer
// has left; the toggle flips it at any time. A menu the user narrowed with the toggle stays narrow
// when the pointer leaves.
import { onBeforeUnmount, ref } from 'vue'

export const COLLAPSE_DELAY_MS = 500

export function useSideMenu() {
  const collapsed = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  const onEnter = () => {
    cancelTimer()
    collapsed.value = false
  }

  const onLeave = () => {
    if (collapsed.value) return
    cancelTimer()
    timer = setTimeout(() => {
      timer = null
      collapsed.value = true
    }, COLLAPSE_DELAY_MS)
  }

  const toggle = () => {
    collapsed.value = !collapsed.value
  }

  onBeforeUnmount(cancelTimer)

  return { collapsed, onEnter, onLeave, toggle }
}
