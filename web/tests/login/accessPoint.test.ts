import { describe, expect, it } from 'vitest'
import { isValidAccessPoint } from '@/components/login/accessPoint'

describe('access-point rule', () => {
  it.each<[string, boolean]>([
    ['main', true],
    ['MAIN', true],
    ['Main', true],
    [' main', false],
    ['main ', false],
    ['', false],
    ['abcd1234', true],
    ['abcd12345', false],
    ['a', true],
    ['school1', true],
    ['a-b', false],
    ['ab c', false],
    ['é', false],
    ['学校', false],
    ['ｍａｉｎ', false],
  ])('%j is %s', (name, valid) => {
    expect(isValidAccessPoint(name)).toBe(valid)
  })
})
