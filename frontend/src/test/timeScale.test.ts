import { describe, expect, it } from 'vitest'
import { parseTimeScale } from './timeScale'

describe('the test time scale', () => {
  it.each([
    [undefined, 1],
    ['', 1],
    ['  ', 1],
    ['5', 5],
    [' 2.5 ', 2.5],
    // A factor below 1 would make every limit tighter than written.
    ['0.5', 1],
    ['0', 1],
    ['-3', 1],
    ['fast', 1],
    ['2x', 1],
    ['Infinity', 1],
  ])('%j stretches limits by %d', (setting, want) => {
    expect(parseTimeScale(setting)).toBe(want)
  })
})
