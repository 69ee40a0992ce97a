import { describe, expect, it } from 'vitest'
import { bannerAction, bannerPassSeconds, normalizeBanner } from './banner'
import { pointsOf } from './points'

describe('banner', () => {
  it.each([
    ['', 12],
    ['一二三四五六七八九十', 12],
    ['x'.repeat(50), 30],
    ['😀'.repeat(30), 18],
  ])('pass time for %j is %i s', (content, seconds) => {
    expect(bannerPassSeconds(content)).toBeCloseTo(seconds)
  })

  it.each([
    ['https://example.com/a', { kind: 'external', url: 'https://example.com/a' }],
    ['http://example.com', { kind: 'external', url: 'http://example.com' }],
    ['/recharge', { kind: 'route', path: '/recharge' }],
    ['example.com', { kind: 'none' }],
    ['ftp://x', { kind: 'none' }],
    ['', { kind: 'none' }],
  ])('click on %j', (url, action) => {
    expect(bannerAction(url)).toEqual(action)
  })

  it('trims both fields', () => {
    expect(normalizeBanner({ content: '  hi ', url: ' /home ' })).toEqual({ content: 'hi', url: '/home' })
    expect(normalizeBanner(null)).toEqual({ content: '', url: '' })
  })
})

describe('points shown', () => {
  it.each([
    [{ total_points: 5, points: 9 }, 5],
    [{ total_points: 0, points: 9 }, 0],
    [{ points: 9 }, 9],
    [{}, 0],
    [null, 0],
  ])('%j → %i', (user, n) => expect(pointsOf(user)).toBe(n))
})
