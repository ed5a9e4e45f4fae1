import { describe, expect, it } from 'vitest'
import { WATERMARK_FONTS, randomWatermark } from '@/player/controls'

describe('watermark', () => {
  it.each([
    [0, { left: '0%', top: '0%', fontSize: '5px', fontFamily: 'Arial' }],
    [0.5, { left: '50%', top: '50%', fontSize: '15px', fontFamily: 'Georgia' }],
    [0.9999, { left: '99.99%', top: '99.99%', fontSize: '24px', fontFamily: 'Impact' }],
  ])('a random number of %d gives %j', (r, style) => {
    expect(randomWatermark(() => r)).toEqual(style)
  })

  it('draws from the eight fonts in their order', () => {
    const fonts = WATERMARK_FONTS.map((_, i) => randomWatermark(() => (i + 0.5) / 8).fontFamily)
    expect(fonts).toEqual(['Arial', 'Helvetica', 'Times New Roman', 'Courier New', 'Georgia', 'Verdana', 'Trebuchet MS', 'Impact'])
  })
})
