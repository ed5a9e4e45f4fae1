import { describe, expect, it } from 'vitest'
import {
  buildVideoContext,
  chatUrl,
  formatClock,
  messageTime,
  parseVideoLink,
  reviveMessages,
  storedMessages,
} from '@/components/aiHelper/chat'
import type { OutlineEntry, SubtitleCue } from '@/player/time'

const outline: OutlineEntry[] = [
  { start: '00:10', title: '安装' },
  { start: '01:05', title: '配置' },
  { start: '0:02:00', title: '' },
]
const cues: SubtitleCue[] = [0, 1, 2, 3, 4, 5].map((i) => ({ start: i * 10, end: i * 10 + 9, text: `第${i}句` }))

describe('VideoContext', () => {
  it.each([
    { name: 'before the first chapter', t: 5, time: '0:00:05', current: '课程开始', next: '安装', now: ['第0句'], around: ['第1句', '第2句'] },
    { name: 'mm:ss starts', t: 65, time: '0:01:05', current: '配置', next: null, now: [], around: [] },
    { name: 'between chapters', t: 30, time: '0:00:30', current: '安装', next: '配置', now: ['第3句'], around: ['第1句', '第2句', '第4句', '第5句'] },
    { name: 'the last cue', t: 55, time: '0:00:55', current: '安装', next: '配置', now: ['第5句'], around: ['第3句', '第4句'] },
    { name: 'no current cue', t: 9.5, time: '0:00:09', current: '课程开始', next: '安装', now: [], around: [] },
    { name: 'after the last chapter, over an hour', t: 3725, time: '1:02:05', current: '', next: null, now: [], around: [] },
  ])('$name', ({ t, time, current, next, now, around }) => {
    const c = buildVideoContext('第一课', t, outline, cues)
    expect(Object.keys(c)).toEqual(['videoTitle', 'currentTime', 'currentChapter', 'nextChapter', 'currentSubtitles', 'contextSubtitles'])
    expect(c).toEqual({ videoTitle: '第一课', currentTime: time, currentChapter: current, nextChapter: next, currentSubtitles: now, contextSubtitles: around })
  })

  it('counts a start that is no time text as 0, as the player does', () => {
    const odd = [
      { start: '00:00', title: 'a' },
      { start: '0x:10', title: 'b' },
      { start: 90 as unknown as string, title: 'c' },
      { start: '00:30', title: 'd' },
    ]
    expect(buildVideoContext('v', 20, odd, [])).toMatchObject({ currentChapter: 'c', nextChapter: 'd' })
  })

  it('names every cue that covers the time, and takes the context around the first of them', () => {
    const overlapping: SubtitleCue[] = [
      { start: 0, end: 20, text: 'a' },
      { start: 10, end: 10, text: 'b' },
      { start: 11, end: 30, text: 'c' },
    ]
    const c = buildVideoContext('v', 10, [], overlapping)
    expect(c.currentSubtitles).toEqual(['a', 'b'])
    expect(c.contextSubtitles).toEqual(['b', 'c'])
    expect(c.currentChapter).toBe('课程开始')
  })
})

describe('times', () => {
  it.each([
    [0, '0:00:00'],
    [59.9, '0:00:59'],
    [4503, '1:15:03'],
    [36000, '10:00:00'],
  ])('%s s is %s', (t, text) => expect(formatClock(t)).toBe(text))

  it('the time under a message shows hours and minutes only, on a 24-hour clock', () => {
    expect(messageTime(new Date(2026, 0, 2, 21, 7, 45))).toBe('21:07')
    expect(messageTime(new Date(2026, 0, 2, 8, 5, 5))).toBe('08:05')
  })
})

describe('links', () => {
  it.each([
    ['s-1!65', { sectionId: 's-1', positionText: '65', seconds: 65 }],
    ['s-1!12.5!extra!more', { sectionId: 's-1', positionText: '12.5', seconds: 12.5 }],
    ['!3', { sectionId: '', positionText: '3', seconds: 3 }],
    ['s-1!.5', { sectionId: 's-1', positionText: '.5', seconds: 0.5 }],
    // Anything but a plain decimal number is position 0, the same 0 the player starts at.
    ['s2!0x1e', { sectionId: 's2', positionText: '0', seconds: 0 }],
    ['s2!1e2', { sectionId: 's2', positionText: '0', seconds: 0 }],
    ['s2!-5', { sectionId: 's2', positionText: '0', seconds: 0 }],
    ['s2! 7', { sectionId: 's2', positionText: '0', seconds: 0 }],
    ['s2!Infinity', { sectionId: 's2', positionText: '0', seconds: 0 }],
    ['s-1!', { sectionId: 's-1', positionText: '0', seconds: 0 }],
    ['s-1!soon', { sectionId: 's-1', positionText: '0', seconds: 0 }],
    ['https://example.com/a', null],
    [null, null],
  ])('%s', (target, link) => expect(parseVideoLink(target)).toEqual(link))
})

describe('chat address', () => {
  it.each([
    ['', 'https://api.tovik.example:443/ai/chat-stream'],
    ['main', 'https://api.tovik.example:443/ai/chat-stream'],
    ['Main', 'https://Main.tovik.example:443/ai/chat-stream'],
    ['ep2', 'https://ep2.tovik.example:443/ai/chat-stream'],
  ])('access point %j', (endpoint, url) => expect(chatUrl(endpoint, 'api.tovik.example:443')).toBe(url))

  it.each(['evil.com/', 'a@b', 'toolongname', 'x y'])('refuses %j, which is no access point name', (endpoint) => {
    expect(() => chatUrl(endpoint, 'api.tovik.example')).toThrow()
  })
})

describe('stored conversation', () => {
  it('writes dates as ISO text and reads them back as dates', () => {
    const at = new Date('2026-03-04T05:06:07.000Z')
    const stored = JSON.parse(JSON.stringify(storedMessages([{ isUser: true, text: '问', timestamp: at }])))
    expect(stored).toEqual([{ isUser: true, text: '问', timestamp: '2026-03-04T05:06:07.000Z' }])
    const [back] = reviveMessages(stored)!
    expect(back.timestamp).toBeInstanceOf(Date)
    expect(back.timestamp.getTime()).toBe(at.getTime())
    expect(reviveMessages(undefined)).toBeNull()
    expect(reviveMessages({ messages: [] })).toBeNull()
  })
})
