import { describe, expect, it } from 'vitest'
import { dropRow, PREVIEW_SAMPLE, setEnabled, swapWithNeighbour } from './configEdit'
import { defaultFilenameConfig, type FieldKey } from './config'
import { buildFilenameWith } from './build'
import { utf8Length } from './utf8'

const base = () => defaultFilenameConfig() // original aweme_id nickname resolution aspect title

describe('filename settings edits', () => {
  it.each([
    ['tick appends', 'nickname', true, ['original', 'title', 'nickname']],
    ['untick removes', 'original', false, ['title']],
    ['ticking twice keeps one', 'title', true, ['original', 'title']],
  ] as [string, FieldKey, boolean, FieldKey[]][])('%s', (_n, key, on, enabled) => {
    expect(setEnabled(base(), key, on).enabled).toEqual(enabled)
  })

  it.each([
    [0, -1, ['original', 'aweme_id', 'nickname', 'resolution', 'aspect', 'title']],
    [0, 1, ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title']],
    [5, -1, ['original', 'aweme_id', 'nickname', 'resolution', 'title', 'aspect']],
    [5, 1, ['original', 'aweme_id', 'nickname', 'resolution', 'aspect', 'title']],
  ] as [number, -1 | 1, FieldKey[]][])('row %i moved by %i', (i, d, order) => {
    expect(swapWithNeighbour(base(), i, d).order).toEqual(order)
  })

  it.each([
    [5, 0, ['title', 'original', 'aweme_id', 'nickname', 'resolution', 'aspect']],
    [0, 5, ['aweme_id', 'nickname', 'resolution', 'aspect', 'title', 'original']],
    [1, 3, ['original', 'nickname', 'resolution', 'aweme_id', 'aspect', 'title']],
    [2, 2, ['original', 'aweme_id', 'nickname', 'resolution', 'aspect', 'title']],
  ] as [number, number, FieldKey[]][])('drag row %i onto row %i', (from, to, order) => {
    expect(dropRow(base(), from, to).order).toEqual(order)
  })

  it('the preview sample is long enough to be cut', () => {
    const all = { order: base().order, enabled: [...base().order] }
    const name = buildFilenameWith(PREVIEW_SAMPLE, all)
    expect(name.startsWith('[Original]_7412345678901234567_溯源小助手_2K_9_16_')).toBe(true)
    expect(name.endsWith('….mp4')).toBe(true)
    expect(utf8Length(name)).toBeLessThanOrEqual(232)
  })
})
