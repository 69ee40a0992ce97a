import { describe, expect, it } from 'vitest'
import { pageChoice, pagerItems, pagerSummary, totalPages } from './pager'
import { formatRecordTime } from './timeFormat'
import { pointChange } from './points'

describe('pager', () => {
  it.each([
    [1, 7, true, [1, 2, 3, 4, 5, 6, 7]],
    [1, 10, true, [1, 2, 3, 4, 5, 'gap', 10]],
    [4, 10, true, [1, 2, 3, 4, 5, 'gap', 10]],
    [5, 10, true, [1, 'gap', 4, 5, 6, 'gap', 10]],
    [7, 10, true, [1, 'gap', 6, 7, 8, 9, 10]],
    [10, 10, true, [1, 'gap', 6, 7, 8, 9, 10]],
    [3, 5, false, [1, 2, 3, 4, 5]],
    [2, 9, false, [1, 2, 3, 'gap', 9]],
    [3, 9, false, [1, 'gap', 3, 'gap', 9]],
    [8, 9, false, [1, 'gap', 7, 8, 9]],
    [1, 1, false, [1]],
  ])('page %d of %d (wide %s)', (p, pages, wide, items) => {
    expect(pagerItems(p, pages, wide)).toEqual(items)
  })

  it('counts pages and reads as the summary line', () => {
    expect(totalPages(31, 15)).toBe(3)
    expect(totalPages(0, 15)).toBe(1)
    expect(totalPages(30, 15)).toBe(2)
    expect(pagerSummary(1, 3, 31, 15)).toBe('共 31 条 · 每页 15 条 · 1 / 3 页')
    expect(pagerSummary(2, 3, 31)).toBe('共 31 条 · 2 / 3 页')
  })

  it.each([
    [2, 1, 3, 2],
    [1, 1, 3, null],
    [0, 1, 3, null],
    [4, 3, 3, null],
  ])('choosing %d on page %d of %d → %s', (target, cur, pages, out) => {
    expect(pageChoice(target, cur, pages)).toBe(out)
  })
})

describe('record time', () => {
  it('is local year-month-day hours:minutes', () => {
    const d = new Date(2025, 2, 7, 9, 5, 59)
    expect(formatRecordTime(d.toISOString())).toBe('2025-03-07 09:05')
  })
  it.each([
    ['', '-'],
    [null, '-'],
    ['昨天', '昨天'],
  ])('%s → %s', (v, out) => expect(formatRecordTime(v)).toBe(out))
})

describe('point change', () => {
  it.each([
    [10, '+10', true],
    [0, '0', false],
    [-10, '-10', false],
  ])('%d → %s', (n, text, positive) => expect(pointChange(n)).toEqual({ text, positive }))
})
