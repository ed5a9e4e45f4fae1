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

/** The subtitle sizes, smallest first. */
export const SUBTITLE_SIZE_ORDER: readonly SubtitleSize[] = ['small', 'medium', 'large']

/**
 * The speeds a stored record may hold: the settings screen sets any tenth from 0.5 to 2, the
 * player's menu five of them.
 */
export const MIN_SPEED = 0.5
export const MAX_SPEED = 2

const inRange = (low: number, high: number) => (value: unknown) =>
  typeof value === 'number' && value >= low && value <= high
const isFlag = (value: unknown) => typeof value === 'boolean'

/** What each field may hold; `NaN` fails every range. */
const VALID: { [K in keyof PlayerSettings]: (value: unknown) => boolean } = {
  volume: inRange(0, 100),
  isMuted: isFlag,
  playbackSpeed: inRange(MIN_SPEED, MAX_SPEED),
  showSubtitles: isFlag,
  subtitleSize: (value) => SUBTITLE_SIZE_ORDER.includes(value as SubtitleSize),
}

/**
 * The reading of a stored record that the player and the settings screen share. The file can be
 * edited or written by an older program, so a field that is missing, null, of the wrong kind or
 * out of range takes its default, field by field: a volume of "50" or 150 must neither reach the
 * media element nor be added to as text.
 */
export function readPlayerSettings(stored: unknown): PlayerSettings {
  const record = asRecord(stored) ?? {}
  const pick = <K extends keyof PlayerSettings>(key: K): PlayerSettings[K] =>
    VALID[key](record[key]) ? (record[key] as PlayerSettings[K]) : DEFAULT_PLAYER_SETTINGS[key]
  return {
    volume: pick('volume'),
    isMuted: pick('isMuted'),
    playbackSpeed: pick('playbackSpeed'),
    showSubtitles: pick('showSubtitles'),
    subtitleSize: pick('subtitleSize'),
  }
}

/** The stored settings with the fields named in `changed` taken from `current` instead. */
export function keepChanged(
  stored: PlayerSettings,
  current: PlayerSettings,
  changed: ReadonlySet<keyof PlayerSettings>,
): PlayerSettings {
  const out = { ...stored }
  for (const name of changed) (out as Record<keyof PlayerSettings, unknown>)[name] = current[name]
  return out
}
