import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { evenRound, fitRatio, outputSizeText, planSize } from './planPreview'

// The host's plan test reads the same table: a change on either side that the other does not
// follow fails one of them.
interface PlanCase {
  name: string
  width: number
  height: number
  scale_min: number
  scale_max: number
  pad_mode: string
  filter: string
  suffix: string
  out_width: number
  out_height: number
}
const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..')
const cases: PlanCase[] = JSON.parse(readFileSync(join(repo, 'tests', 'core', 'video', 'plan_cases.json'), 'utf8'))

describe('output size preview', () => {
  it('the shared table is there', () => {
    expect(cases.length).toBeGreaterThanOrEqual(10)
  })

  it.each(cases.map((c) => [c.name, c] as const))('plan: %s', (_name, c) => {
    expect(planSize({ width: c.width, height: c.height, scaleMin: c.scale_min, scaleMax: c.scale_max, padMode: c.pad_mode })).toEqual({
      filter: c.filter,
      suffix: c.suffix,
      width: c.out_width,
      height: c.out_height,
    })
  })

  it('rounding as the host does it', () => {
    expect([1280.4, 1281, 1281.5, 0.7, -5, Infinity, NaN].map(evenRound)).toEqual([1280, 1280, 1282, 2, 2, 2, 2])
    expect(fitRatio(1080, 1080, 9, 16)).toEqual([1080, 1920])
    expect(fitRatio(1081, 1920, 9, 16)).toEqual([1082, 1922])
    expect(fitRatio(1920, 1080, 9, 16)).toEqual([1920, 3412])
  })

  const meta = (width: number, height: number) => ({ width, height, size: 1, duration: 1 })
  const defaults = { scaleMin: 720, scaleMax: 1440, padMode: 'auto', variants: 1 }
  it.each([
    ['enlarged', meta(540, 960), defaults, '720×1280'],
    ['reduced and padded', meta(1920, 1080), { ...defaults, scaleMax: 720, padMode: 'portrait' }, '720×1280'],
    ['already in range and shape', meta(720, 1280), defaults, '不变'],
    ['no range, no pad', meta(1920, 1080), { ...defaults, scaleMin: 0, scaleMax: 0, padMode: '' }, '不变'],
    ['three variants', meta(540, 960), { ...defaults, variants: 3 }, '720×1280 ×3'],
    ['three unchanged variants', meta(720, 1280), { ...defaults, variants: 3 }, '不变 ×3'],
    ['no metadata', null, defaults, '-'],
    ['no size', meta(0, 0), defaults, '-'],
    ['a height only', meta(0, 1280), defaults, '-'],
  ])('cell: %s', (_n, m, p, text) => {
    expect(outputSizeText(m, p)).toBe(text)
  })
})
