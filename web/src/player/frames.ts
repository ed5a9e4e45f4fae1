// Work that must not hold back the frame being prepared: the screen draws what the user came
// for first, and builds the rest in a later frame.

/**
 * Runs `callback` in the frame after the one being prepared now, that is once that one has been
 * drawn: an animation-frame callback runs before its frame is drawn, so the second one is the
 * first that comes after. Answers a function that cancels the callback.
 */
export function afterNextPaint(callback: () => void): () => void {
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(() => {
      id = 0
      callback()
    })
  })
  return () => {
    if (id !== 0) cancelAnimationFrame(id)
    id = 0
  }
}

type FrameCallbackVideo = HTMLVideoElement & { requestVideoFrameCallback?(callback: () => void): number }

/**
 * Runs `callback` once the video has presented its first picture, in a task of its own: the
 * engine tells every frame callback of that picture in one go, and work done inside ours would
 * hold the others back. Where the engine cannot tell about presented frames, the start of
 * playback stands for the picture.
 */
export function onFirstPicture(video: HTMLVideoElement, callback: () => void): void {
  const v = video as FrameCallbackVideo
  const later = () => void setTimeout(callback, 0)
  if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(later)
  else video.addEventListener('playing', later, { once: true })
}
