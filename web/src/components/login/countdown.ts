// The wait before another SMS code may be requested: a number of seconds counted down once a
// second, stopped at 0 and when the screen goes away.
import { onBeforeUnmount, ref } from 'vue'

export const CODE_WAIT_SECONDS = 60

export function useCountdown() {
  const remaining = ref(0)
  let timer: ReturnType<typeof setInterval> | undefined

  function stop() {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  function start(seconds = CODE_WAIT_SECONDS) {
    stop()
    remaining.value = seconds
    timer = setInterval(() => {
      remaining.value -= 1
      if (remaining.value <= 0) {
        remaining.value = 0
        stop()
      }
    }, 1000)
  }

  onBeforeUnmount(stop)
  return { remaining, start }
}
