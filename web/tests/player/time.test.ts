import { describe, expect, it } from 'vitest'
import { cueTextAt, formatTime, isCurrentChapter, leadingNumber, parseTime, shouldResume } from '@/player/time'

describe('time rules', () => {
  it.each([
    ['01:02:03', 3723],
    ['00:00:24', 24],
    ['12:34', 754],
    ['00:09', 9],
    ['', 0],
    ['42', 0],
    ['1:2:3:4', 0],
    ['1:2:3', 3723],
    ['00:12.5', 12.5],
    ['0x:10', 0],
    ['1e1:00', 0],
    [' 1:00', 0],
    ['-1:00', 0],
    [':10', 0],
    [90, 0],
    [null, 0],
    [undefined, 0],
    [{}, 0],
  ])('parses %j as %d s', (text, seconds) => {
    expect(parseTime(text)).toBe(seconds)
  })

  it.each([
    [0, '0:00'],
    [5, '0:05'],
    [59.99, '0:59'],
    [60, '1:00'],
    [3599, '59:59'],
    [4503, '75:03'],
    [Number.NaN, '0:00'],
  ])('shows %d s as %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text)
  })

  it.each([
    ['0', 0],
    ['12.5', 12.5],
    ['7s', 7],
    ['.5', 0.5],
    ['abc', null],
    ['', null],
    [undefined, null],
  ])('reads the leading number of %j as %j', (text, value) => {
    expect(leadingNumber(text)).toBe(value)
  })

  it.each([
    [69.5, 100, true],
    [70, 100, false],
    [0.4, 100, true],
    [0, 100, false],
    [10, 30, false],
    [1, 30.5, false],
  ])('resumes from %d s of %d s: %s', (position, duration, resumes) => {
    expect(shouldResume(position, duration)).toBe(resumes)
  })
})

describe('subtitles and chapters', () => {
  const cues = [
    { start: 0, end: 4.5, text: 'a' },
    { start: 4.5, end: 9, text: 'b' },
    { start: 8, end: 12, text: 'c' },
  ]

  it.each([
    [0, 'a'],
    [4.5, 'a'],
    [4.6, 'b'],
    [9, 'b'],
    [9.1, 'c'],
    [12, 'c'],
    [12.01, ''],
  ])('at %d s shows %j', (time, text) => {
    expect(cueTextAt(cues, time)).toBe(text)
  })

  const outline = [
    { start: '00:00', title: 'intro' },
    { start: '00:12', title: 'install' },
    { start: 'bad', title: 'counts as zero' },
    { start: '0x:10', title: 'no number either' },
    { start: '00:00:24', title: 'summary' },
  ]

  it.each([
    [0, [true, false, true, true, false]],
    [11.9, [true, false, true, true, false]],
    [12, [false, true, false, false, false]],
    [24, [false, false, false, false, true]],
    [3600, [false, false, false, false, true]],
  ])('at %d s the current chapters are %j', (time, current) => {
    expect(outline.map((_, i) => isCurrentChapter(outline, i, time))).toEqual(current)
  })
})
