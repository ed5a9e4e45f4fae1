// The player's settings record (`player-settings` in the store file "settings.json"), shared by
// the player and the settings screen. Reading fills every missing or null field with its
// default; the record is always written whole.

export type SubtitleSize = 'small' | 'medium' | 'large'

export interface PlayerSettings {
  volume: number
  isMuted: boolean
  playbackSpeed: number
  showSubtitles: boolean
  subtitleSize: SubtitleSize
}

export const SETTINGS_STORE = 'settings.json'
export const PLAYER_SETTINGS_KEY = 'player-settings'
export const PLAYBACK_KEY_PREFIX = 'playback-'

export const DEFAULT_PLAYER_SETTINGS: Readonly<PlayerSettings> = Object.freeze({
  volume: 80,
  isMuted: false,
  playbackSpeed: 1,
  showSubtitles: true,
  subtitleSize: 'medium',
})

/** The record as read from the store, with defaults for what it lacks. */
export function readPlayerSettings(record: unknown): PlayerSettings {
  const r = (record !== null && typeof record === 'object' ? record : {}) as Partial<Record<keyof PlayerSettings, unknown>>
  const pick = <K extends keyof PlayerSettings>(key: K): PlayerSettings[K] =>
    (r[key] ?? DEFAULT_PLAYER_SETTINGS[key]) as PlayerSettings[K]
  return {
    volume: pick('volume'),
    isMuted: pick('isMuted'),
    playbackSpeed: pick('playbackSpeed'),
    showSubtitles: pick('showSubtitles'),
    subtitleSize: pick('subtitleSize'),
  }
}

/** The store key of a video's playback position. */
export function playbackKey(hash: string): string {
  return PLAYBACK_KEY_PREFIX + hash
}
