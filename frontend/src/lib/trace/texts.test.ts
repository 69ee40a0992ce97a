import { describe, expect, it } from 'vitest'
import { isTraceableText } from './linkCheck'
import { traceSuccessText } from './statusLine'
import { bytesText, sourceSizeText } from './sizeText'
import { addRecentRecord, recordDetails, type RecentRecord } from './recentRecords'

describe('link check', () => {
  it.each([
    ['https://v.douyin.com/abc/', true],
    ['7.12 复制打开抖音 HTTPS://V.DOUYIN.COM/abc/ 看看', true],
    ['https://www.example.com/video/1', false],
    ['v.douyin.com/abc', false],
    ['', false],
  ])('%s → %s', (text, ok) => expect(isTraceableText(text)).toBe(ok))
})

describe('status line', () => {
  it.each([
    [{ deduct_points: 10, remaining_points: 490 }, 0, '溯源成功，本次扣 10 分，剩余积分: 490'],
    [{ deduct_points: 0, remaining_points: 490 }, 0, '溯源成功，本次未扣分，剩余积分: 490'],
    [{ deduct_points: 10 }, 77, '溯源成功，本次扣 10 分，剩余积分: 77'],
  ])('%j → %s', (reply, points, text) => expect(traceSuccessText(reply, points)).toBe(text))
})

describe('size chip', () => {
  it.each([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1.0KB'],
    [9 * 1024 * 1024 + 512 * 1024, '9.5MB'],
    [3 * 1024 ** 3, '3.0GB'],
  ])('%d bytes → %s', (n, text) => expect(bytesText(n)).toBe(text))

  it.each([
    [{ size_text: '2.0MB', size_bytes: 1 }, '2.0MB'],
    [{ size_bytes: 0 }, '0B'],
    [{ size_text: '' }, ''],
    [null, ''],
  ])('%j → %s', (source, text) => expect(sourceSizeText(source)).toBe(text))
})

describe('recent records', () => {
  const rec = (id: number): RecentRecord => ({ id, url: 'u' + id, title: '', cover: '', resolution: '', sizeText: '', source: {}, meta: {} })

  it('keeps the newest five, newest first', () => {
    let list: RecentRecord[] = []
    for (let i = 1; i <= 6; i++) list = addRecentRecord(list, rec(i))
    expect(list.map((r) => r.id)).toEqual([6, 5, 4, 3, 2])
  })

  it('joins what is known with "·"', () => {
    expect(recordDetails({ resolution: '1080p', sizeText: '2.0MB', meta: { author_nickname: '作者' } })).toBe('1080p · 2.0MB · 作者')
    expect(recordDetails({ resolution: '', sizeText: '-', meta: {} })).toBe('')
  })
})
