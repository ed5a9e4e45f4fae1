// The playback state of the player screen: the position and the length of the video, seeking,
// the resume step after the metadata, and the saving of the position under the video's hash.
import { ref, type Ref } from 'vue'
import { ElMessage } from 'element-plus'
import type { Store } from '@/platform'
import { SEEK_STEP } from '@/player/controls'
import { formatTime, leadingNumber, shouldResume } from '@/player/time'
import { playbackKey } from '@/stores/playerSettings'

const RESUME_DELAY_MS = 500
const MESSAGE_MS = 3000
/** A position is saved while the whole seconds are a multiple of this. */
const SAVE_EVERY_S = 5

export interface PlaybackOptions {
  video: Ref<HTMLVideoElement | null>
  /** The video's hash: without one nothing is resumed or saved. */
  hash: string
  /** The query's `start_time`, as text. */
  startTime: string
  /** The opened store, or null until it is open (or when it could not be opened). */
  store: () => Store | null
  /** Whether the screen has closed; late answers then change nothing. */
  closed: () => boolean
}

export function usePlayback(options: PlaybackOptions) {
  const { video, hash, startTime } = options
  const currentTime = ref(0)
  const duration = ref(0)
  // Set from the metadata until the resume step has read the stored position: autoplay starts at
  // once, and a position saved in the meantime would overwrite the very point to resume from.
  let resumePending = false
  let resumeTimer: ReturnType<typeof setTimeout> | null = null

  /**
   * Every seek sets both the element's position and the shown time, kept within the video: a
   * start time or a link past the end would otherwise show a time the video does not have.
   */
  function seekTo(seconds: number) {
    if (!Number.isFinite(seconds)) return
    const d = duration.value
    const target = Number.isFinite(d) && d > 0 ? Math.min(Math.max(0, seconds), d) : Math.max(0, seconds)
    const element = video.value
    if (element) element.currentTime = target
    currentTime.value = target
  }

  function back() {
    const element = video.value
    if (!element) return
    seekTo(Math.max(0, element.currentTime - SEEK_STEP))
  }

  function forward() {
    const element = video.value
    if (!element) return
    seekTo(Math.min(duration.value, element.currentTime + SEEK_STEP))
  }

  function savePosition() {
    const store = options.store()
    if (!store || !hash || resumePending) return
    store
      .set(playbackKey(hash), { position: currentTime.value })
      .catch((err: unknown) => console.error('Error saving playback progress:', err))
  }

  async function storedPosition(): Promise<number> {
    const store = options.store()
    if (!store) return 0
    try {
      const record = await store.get<{ position?: unknown }>(playbackKey(hash))
      const p = record?.position
      return typeof p === 'number' && Number.isFinite(p) ? p : 0
    } catch (err) {
      console.error('Error loading playback progress:', err)
      return 0
    }
  }

  async function resumeStep() {
    if (!video.value) return
    // A negative start is no point in the video: the stored position applies, as without one.
    const start = leadingNumber(startTime)
    if (start !== null && start >= 0) {
      seekTo(start)
      return
    }
    const p = await storedPosition()
    if (options.closed() || !video.value) return
    if (shouldResume(p, duration.value)) {
      seekTo(p)
      ElMessage({ type: 'success', message: '已恢复到上次播放位置: ' + formatTime(p), duration: MESSAGE_MS })
    }
  }

  /** The metadata has loaded: take the length, and resume a while later. */
  function onMetadata() {
    const element = video.value
    if (!element) return
    duration.value = element.duration
    if (!hash) return
    resumePending = true
    if (resumeTimer !== null) clearTimeout(resumeTimer)
    resumeTimer = setTimeout(() => {
      resumeTimer = null
      void resumeStep().finally(() => {
        resumePending = false
      })
    }, RESUME_DELAY_MS)
  }

  /** A position update of the element; saves while the whole seconds are a multiple of five. */
  function onPositionUpdate() {
    const element = video.value
    if (!element) return
    currentTime.value = element.currentTime
    if (Math.floor(currentTime.value) % SAVE_EVERY_S === 0 && hash) savePosition()
  }

  /** The last save when the screen closes; a resume step not yet taken is dropped. */
  function onClose() {
    if (hash && currentTime.value > 0) savePosition()
    if (resumeTimer !== null) clearTimeout(resumeTimer)
    resumeTimer = null
  }

  return { currentTime, duration, seekTo, back, forward, onMetadata, onPositionUpdate, onClose }
}
