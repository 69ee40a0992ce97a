import { describe, expect, it } from 'vitest'
import { normalizePayConfig, type PointsConfig } from './config'
import { priceText, quotePoints, rangeLine, wholeNumber } from './amount'
import { planPriceText, quotePlan } from './plan'
import { activePlanOf, overwriteWarning, parseExpiry } from './activePlan'

const cfg = (over: Partial<PointsConfig> = {}): PointsConfig => ({ points_per_yuan: 10, min_yuan: 10, max_yuan: 1000, quick_options: [], ...over })

describe('whole numbers typed by a person', () => {
  it.each([
    ['20', 20],
    [' 20 ', 20],
    ['020', 20],
    ['２０', 20],
    ['2０', 20],
    ['　２０　', 20],
    ['2.5', 0],
    ['2.0', 0],
    ['1e3', 0],
    ['0x10', 0],
    ['0', 0],
    ['000', 0],
    ['-5', 0],
    ['+5', 0],
    ['', 0],
    ['1 000', 0],
    ['9007199254740991', 9007199254740991],
    ['9007199254740993', 0],
    ['99999999999999999999', 0],
  ])('%j → %d', (text, n) => {
    expect(wholeNumber(text)).toBe(n)
  })
})

describe('the points amount (rate 10, ¥10–¥1000)', () => {
  it.each([
    // text, message, valid, points, price fen, gain line
    ['', '', false, 0, 0, ''],
    ['5', '充值金额不能低于单次下限 ¥10', false, 50, 0, ''],
    ['20', '', true, 200, 2000, '可得积分 200（1 元 = 10 积分）'],
    ['２０', '', true, 200, 2000, '可得积分 200（1 元 = 10 积分）'],
    ['2.5', '请输入正整数金额（元）', false, 0, 0, ''],
    ['1e3', '请输入正整数金额（元）', false, 0, 0, ''],
    ['0x10', '请输入正整数金额（元）', false, 0, 0, ''],
    ['0', '请输入正整数金额（元）', false, 0, 0, ''],
    ['1000', '', true, 10000, 100000, '可得积分 10000（1 元 = 10 积分）'],
    ['1001', '充值金额不能超出单次上限 ¥1000', false, 10010, 0, ''],
    ['9007199254740993', '请输入正整数金额（元）', false, 0, 0, ''],
  ])('%j: %j', (text, message, valid, points, fen, gain) => {
    const q = quotePoints(text, cfg())
    expect(q).toMatchObject({ message, valid, points, priceFen: fen, gainLine: gain })
  })

  it.each(['5', '20', 'abc', ' '])('without a rate any non-empty input (%j) says the points sale is closed', (text) => {
    const q = quotePoints(text, cfg({ points_per_yuan: 0 }))
    expect(q.message).toBe('积分充值暂未开放，请联系客服')
    expect(q.valid).toBe(false)
    expect(q.priceFen).toBe(0)
  })

  it('without bounds any whole amount with a rate is valid', () => {
    expect(quotePoints('123456', cfg({ min_yuan: 0, max_yuan: 0 }))).toMatchObject({ valid: true, points: 1234560, message: '' })
  })
})

describe('the range line', () => {
  it.each([
    [cfg(), '单次充值金额 ¥10 ~ ¥1000（约合 100 ~ 10000 积分）'],
    [cfg({ max_yuan: 0 }), '单次充值金额 ¥10 ~ ¥-（约合 100 ~ - 积分）'],
    [cfg({ min_yuan: 0 }), '单次充值金额 ¥- ~ ¥1000（约合 - ~ 10000 积分）'],
    [cfg({ points_per_yuan: 0 }), '单次充值金额 ¥10 ~ ¥1000'],
    [cfg({ min_yuan: 0, max_yuan: 0 }), ''],
  ])('%j → %j', (c, line) => {
    expect(rangeLine(c)).toBe(line)
  })
})

describe('the plan price', () => {
  const plans = [
    { points_per_day: 100, price_fen_per30: 9900 },
    { points_per_day: 300, price_fen_per30: 19900 },
  ]
  it.each([
    // index, periods text, price, selectable, note
    [0, '3', 29700, true, '（共 90 天）'],
    [0, '1', 9900, true, '（共 30 天）'],
    [1, '２', 39800, true, '（共 60 天）'],
    [0, '', 0, false, '（1 = 30天）'],
    [0, '0', 0, false, '（1 = 30天）'],
    [0, '1.5', 0, false, '（1 = 30天）'],
    [2, '1', 0, false, '（共 30 天）'],
  ])('plan %d × %j → %d fen', (index, text, fen, selectable, note) => {
    expect(quotePlan(plans, index, text)).toMatchObject({ priceFen: fen, selectable, daysNote: note })
  })

  it('9900 fen × 3 shows ¥297.00; no plans select nothing', () => {
    expect(priceText(quotePlan(plans, 0, '3').priceFen)).toBe('¥297.00')
    expect(priceText(0)).toBe('--')
    expect(planPriceText(plans[0])).toBe('¥99.00 / 30天')
    expect(quotePlan([], 0, '1')).toMatchObject({ selectable: false, priceFen: 0 })
  })
})

describe('the active plan', () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime()
  it.each([
    ['no quota', { daily_points_quota: 0, daily_points_expire_at: '2099-01-01T00:00:00Z' }, false],
    ['quota, no expiry', { daily_points_quota: 100 }, true],
    ['quota, empty expiry', { daily_points_quota: 100, daily_points_expire_at: '' }, true],
    ['ISO expiry ahead', { daily_points_quota: 100, daily_points_expire_at: '2026-07-01T00:00:00Z' }, true],
    ['ISO expiry past', { daily_points_quota: 100, daily_points_expire_at: '2026-06-01T00:00:00+08:00' }, false],
    ['local expiry ahead', { daily_points_quota: 100, daily_points_expire_at: '2026-06-15 12:00:01' }, true],
    ['local expiry past', { daily_points_quota: 100, daily_points_expire_at: '2026-06-15 11:59:59' }, false],
    ['unparsable expiry', { daily_points_quota: 100, daily_points_expire_at: 'next month' }, true],
    ['impossible local date', { daily_points_quota: 100, daily_points_expire_at: '2026-02-30 00:00:00' }, true],
    ['quota as text', { daily_points_quota: '100' }, true],
    ['no user', null, false],
  ])('%s', (_name, user, active) => {
    expect(activePlanOf(user, now).active).toBe(active)
  })

  it('reads "YYYY-MM-DD HH:mm:ss" as local time and ISO with its offset', () => {
    expect(parseExpiry('2026-06-15 12:00:00')).toBe(now)
    expect(parseExpiry('2026-06-15T04:00:00Z')).toBe(Date.UTC(2026, 5, 15, 4))
    expect(parseExpiry('')).toBeNull()
    expect(parseExpiry('15/06/2026')).toBe('unparsable')
  })

  it('the warning names the quota and the local expiry date only when there is one', () => {
    const exp = new Date(2026, 6, 1, 8, 0, 0)
    const w = overwriteWarning(activePlanOf({ daily_points_quota: 100, daily_points_expire_at: '2026-07-01 08:00:00' }, now))
    expect(w.lead).toBe(`你当前有生效中的套餐（每日 100 积分，${exp.toLocaleDateString('zh-CN')} 到期）。`)
    expect(w.bold).toBe('购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加')
    expect(w.tail).toBe('，请确认后再支付。')
    expect(overwriteWarning(activePlanOf({ daily_points_quota: 300 }, now)).lead).toBe('你当前有生效中的套餐（每日 300 积分）。')
  })
})

describe('the payment configuration', () => {
  it('absent or malformed parts are empty', () => {
    expect(normalizePayConfig(null)).toEqual({
      points: { points_per_yuan: 0, min_yuan: 0, max_yuan: 0, quick_options: [] },
      plans: [],
      contact: { qrcode_image: '', description: '' },
    })
    const c = normalizePayConfig({
      pay_points_config: { points_per_yuan: '10', min_yuan: null, max_yuan: 'x', quick_options: [10, 'y', 30] },
      pay_plan_options: { not: 'a list' },
      pay_service_cs: { qrcode_image: ' /uploads/cs.png ', description: 'a\nb' },
    })
    expect(c.points).toEqual({ points_per_yuan: 10, min_yuan: 0, max_yuan: 0, quick_options: [10, 30] })
    expect(c.plans).toEqual([])
    expect(c.contact).toEqual({ qrcode_image: '/uploads/cs.png', description: 'a\nb' })
  })
})
