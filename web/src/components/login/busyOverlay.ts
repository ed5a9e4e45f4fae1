// The busy overlay over the whole window while the screen waits on the network: one at a time,
// its text following the step under way.
import { ElLoading } from 'element-plus'

type LoadingInstance = ReturnType<typeof ElLoading.service>

export function useBusyOverlay() {
  let instance: LoadingInstance | null = null

  function show(text: string) {
    if (instance) {
      instance.setText(text)
      return
    }
    instance = ElLoading.service({ lock: true, text, background: 'rgba(0, 0, 0, 0.7)' })
  }

  function close() {
    instance?.close()
    instance = null
  }

  return { show, close }
}
