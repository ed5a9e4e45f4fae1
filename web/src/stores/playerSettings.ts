// The player's stored settings and playback positions, kept in the page-side store file
// "settings.json". The player writes them while a video plays; the settings screen edits the
// same record and forgets the positions. Both read the record through this module so that they
// agree on its keys and defaults.

/** The store file that holds the player's settings and the playback positions. */
export const SETTINGS_STORE = 'settings.json'
/** The key of the player's settings record. */
export const PLAYER_SETTINGS_KEY = 'player-settings'
/** Every playback position is stored under this prefix followed by the video's hash. */
export const PLAYBACK_KEY_PREFIX = 'playback-'

export type SubtitleSize = 'small' | 'medium' | 'large'

/** The `player-settings` record, always written whole. */
export interface PlayerSettings {
  /** 0 to 100. */
  volume: number
  isMuted: boolean
  playbackSpeed: number
  showSubtitles: boolean
  subtitleSize: SubtitleSize
}

/** A stored playback position: seconds, with a fraction. */
export interface PlaybackPosition {
  position: number
}

export const DEFAULT_PLAYER_SETTINGS: Readonly<PlayerSettings> = Object.freeze({
  volume: 80,
  isMuted: false,
  playbackSpeed: 1,
  showSubtitles: true,
  subtitleSize: 'medium',
})

/** The key of a video's playback position. */
export const playbackKey = (hash: string) => PLAYBACK_KEY_PREFIX + hash

export const isPlaybackKey = (key: string) => key.startsWith(PLAYBACK_KEY_PREFIX)

/** A stored value as the fields of a record, or null when it is no record at all. */
export function asRecord(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null
}

/** The player's reading of a stored record: each field that is missing or null takes its default. */
export function readPlayerSettings(stored: unknown): PlayerSettings {
  const record = asRecord(stored) ?? {}
  const pick = <K extends keyof PlayerSettings>(key: K): PlayerSettings[K] =>
    (record[key] ?? DEFAULT_PLAYER_SETTINGS[key]) as PlayerSettings[K]
  return {
    volume: pick('volume'),
    isMuted: pick('isMuted'),
    playbackSpeed: pick('playbackSpeed'),
    showSubtitles: pick('showSubtitles'),
    subtitleSize: pick('subtitleSize'),
  }
}
