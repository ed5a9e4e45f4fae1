// The player's fixed tables and the small rules of its controls.

export const SPEEDS = [
  { label: '0.5x', value: 0.5 },
  { label: '1.0x', value: 1 },
  { label: '1.25x', value: 1.25 },
  { label: '1.5x', value: 1.5 },
  { label: '2.0x', value: 2 },
] as const

import { SUBTITLE_SIZE_ORDER, type SubtitleSize } from '@/stores/playerSettings'

export type { SubtitleSize }

export const SUBTITLE_SIZES: Record<SubtitleSize, { fontSize: string; label: string }> = {
  small: { fontSize: '0.9rem', label: '小' },
  medium: { fontSize: '1.2rem', label: '中' },
  large: { fontSize: '1.5rem', label: '大' },
}

export function nextSubtitleSize(size: SubtitleSize): SubtitleSize {
  const at = SUBTITLE_SIZE_ORDER.indexOf(size)
  return SUBTITLE_SIZE_ORDER[(at + 1) % SUBTITLE_SIZE_ORDER.length]
}

export const WATERMARK_FONTS = [
  'Arial',
  'Helvetica',
  'Times New Roman',
  'Courier New',
  'Georgia',
  'Verdana',
  'Trebuchet MS',
  'Impact',
] as const

export interface WatermarkStyle {
  left: string
  top: string
  fontSize: string
  fontFamily: string
}

export const INITIAL_WATERMARK: WatermarkStyle = { left: '0%', top: '0%', fontSize: '12px', fontFamily: 'Arial' }

/** A new place, size and font for the watermark; `random` answers numbers in [0, 1). */
export function randomWatermark(random: () => number = Math.random): WatermarkStyle {
  return {
    left: `${random() * 100}%`,
    top: `${random() * 100}%`,
    fontSize: `${5 + Math.floor(random() * 20)}px`,
    fontFamily: WATERMARK_FONTS[Math.floor(random() * WATERMARK_FONTS.length)],
  }
}

export type KeyAction = 'toggle' | 'back' | 'forward' | 'volumeUp' | 'volumeDown'

/** The keys the player answers, by physical key code. */
export const KEY_ACTIONS: Record<string, KeyAction> = {
  Space: 'toggle',
  ArrowLeft: 'back',
  ArrowRight: 'forward',
  ArrowUp: 'volumeUp',
  ArrowDown: 'volumeDown',
}

export const SEEK_STEP = 15
export const VOLUME_STEP = 5

export function clampVolume(volume: number): number {
  return Math.min(100, Math.max(0, volume))
}

/**
 * A timer that repeats while it runs; starting it while it runs keeps the one timer, so a
 * play after the end of the video never leaves two of them.
 */
export class Repeater {
  private id: ReturnType<typeof setInterval> | null = null

  constructor(
    private readonly periodMs: number,
    private readonly tick: () => void,
  ) {}

  get running(): boolean {
    return this.id !== null
  }

  start(): void {
    if (this.id !== null) return
    this.id = setInterval(this.tick, this.periodMs)
  }

  stop(): void {
    if (this.id === null) return
    clearInterval(this.id)
    this.id = null
  }
}
