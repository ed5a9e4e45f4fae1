import { vi } from 'vitest'

/**
 * jsdom lays nothing out: this makes every slider's track 1,000 px wide from x = 0, so that a
 * pointer at x stands at x / 10 per cent of the slider.
 */
export function layOutSliders(): void {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const width = this.classList.contains('el-slider__runway') ? 1000 : 0
    return { x: 0, y: 0, left: 0, top: 0, width, height: 6, right: width, bottom: 6, toJSON: () => ({}) } as DOMRect
  })
}
