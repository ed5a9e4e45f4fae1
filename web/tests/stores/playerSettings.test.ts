import { describe, expect, it } from 'vitest'
import { formFromRecord } from '@/components/settings/form'
import { DEFAULT_PLAYER_SETTINGS, readPlayerSettings, type PlayerSettings } from '@/stores/playerSettings'

// Each row: a stored record and the fields the reader takes from it; every other field is its
// default. The player and the settings screen must read every row alike.
describe('reading the stored player settings', () => {
  it.each<[string, unknown, Partial<PlayerSettings>]>([
    ['a full record', { volume: 35, isMuted: true, playbackSpeed: 1.5, showSubtitles: false, subtitleSize: 'large' },
      { volume: 35, isMuted: true, playbackSpeed: 1.5, showSubtitles: false, subtitleSize: 'large' }],
    ['the limits', { volume: 0, playbackSpeed: 0.5, subtitleSize: 'small' }, { volume: 0, playbackSpeed: 0.5, subtitleSize: 'small' }],
    ['the upper limits', { volume: 100, playbackSpeed: 2 }, { volume: 100, playbackSpeed: 2 }],
    ['a speed the settings screen sets', { playbackSpeed: 1.3 }, { playbackSpeed: 1.3 }],
    ['nulls', { volume: null, isMuted: null, playbackSpeed: null, showSubtitles: null, subtitleSize: null }, {}],
    ['texts in place of numbers and flags', { volume: '50', isMuted: 'true', playbackSpeed: '2', showSubtitles: 'false' }, {}],
    ['numbers out of range', { volume: 150, playbackSpeed: 0, subtitleSize: 'huge' }, {}],
    ['more numbers out of range', { volume: -1, playbackSpeed: 16 }, {}],
    ['numbers that are no numbers', { volume: Number.NaN, playbackSpeed: Number.POSITIVE_INFINITY }, {}],
    ['an empty size', { subtitleSize: '' }, {}],
    ['flags as numbers', { isMuted: 1, showSubtitles: 0 }, {}],
    ['lists and records as values', { volume: [50], isMuted: {}, subtitleSize: ['large'] }, {}],
    ['one bad field among good ones', { volume: 'loud', isMuted: true, subtitleSize: 'large' }, { isMuted: true, subtitleSize: 'large' }],
  ])('%s', (_name, stored, taken) => {
    const expected = { ...DEFAULT_PLAYER_SETTINGS, ...taken }
    expect(readPlayerSettings(stored)).toEqual(expected)
    expect(formFromRecord(stored)).toEqual({
      playbackSpeed: expected.playbackSpeed,
      defaultVolume: expected.volume,
      showSubtitles: expected.showSubtitles,
      subtitleSize: expected.subtitleSize,
      isMuted: expected.isMuted,
    })
  })

  it.each([undefined, null, 'loud', 42, [1, 2]])('a stored %j is no record', (stored) => {
    expect(readPlayerSettings(stored)).toEqual(DEFAULT_PLAYER_SETTINGS)
    expect(formFromRecord(stored)).toBeNull()
  })
})
