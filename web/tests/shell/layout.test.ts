import { afterEach, describe, expect, it, vi } from 'vitest'
import { decideMobileLayout } from '@/components/shell/layout'
import { mockChannel } from '../channel'

afterEach(() => vi.unstubAllGlobals())

describe('mobile layout decision', () => {
  it.each<[string | null, number, boolean]>([
    ['linux', 1200, false],
    ['linux', 769, false],
    ['linux', 768, true],
    ['linux', 700, true],
    ['android', 1200, true],
    ['ios', 1200, true],
    ['macos', 1200, false],
    ['windows', 320, true],
  ])('platform %s at %d px wide: mobile %s', async (platform, width, expected) => {
    const calls = mockChannel(() => ({ json: platform }))
    await expect(decideMobileLayout(width)).resolves.toBe(expected)
    expect(calls.map((c) => c.name)).toEqual(['plugin:os|platform'])
  })

  it.each([
    [1200, false],
    [768, true],
  ])('keeps deciding by width (%d px) when the platform question fails', async (width, expected) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    mockChannel(() => ({ json: 'not allowed: plugin:os|platform', status: 403 }))
    await expect(decideMobileLayout(width)).resolves.toBe(expected)
    expect(error).toHaveBeenCalledWith('Failed to detect platform:', 'not allowed: plugin:os|platform')
  })
})
