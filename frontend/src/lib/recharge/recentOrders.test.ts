import { describe, expect, it } from 'vitest'
import { createMemoryStorage } from '../../api/storage'
import { loadRecentOrders, orderTimeText, recordOrder, RECENT_ORDERS_LIMIT, setOrderStatus, settledStatus, type LocalOrder } from './recentOrders'

const order = (n: number, over: Partial<LocalOrder> = {}): LocalOrder => ({
  order_no: 'P' + n,
  order_type: 'points',
  amount_fen: 100 * n,
  qr_code: 'http://c/pay/scan/P' + n,
  created_at: 1_700_000_000_000 + n,
  status: 'pending',
  ...over,
})

describe("the device's recent orders", () => {
  it('are kept per user, newest first, at most 20, one entry per order number', () => {
    const s = createMemoryStorage()
    for (let n = 1; n <= 25; n++) recordOrder(s, 7, order(n))
    recordOrder(s, 7, order(24, { amount_fen: 1 }))
    const list = loadRecentOrders(s, 7)
    expect(list).toHaveLength(RECENT_ORDERS_LIMIT)
    expect(list.slice(0, 3).map((o) => [o.order_no, o.amount_fen])).toEqual([
      ['P24', 1],
      ['P25', 2500],
      ['P23', 2300],
    ])
    expect(Object.keys(s.dump())).toEqual(['pay_orders_7'])
    expect(loadRecentOrders(s, 8)).toEqual([])
  })

  it('a settled status is written back; unreadable storage gives an empty list', () => {
    const s = createMemoryStorage()
    recordOrder(s, 1, order(1))
    recordOrder(s, 1, order(2))
    setOrderStatus(s, 1, 'P1', 'closed')
    expect(loadRecentOrders(s, 1).map((o) => [o.order_no, o.status])).toEqual([
      ['P2', 'pending'],
      ['P1', 'closed'],
    ])
    const bad = createMemoryStorage({ pay_orders_1: '{not json', pay_orders_2: JSON.stringify([order(1), { order_no: 5 }, order(3, { status: 'weird' as never })]) })
    expect(loadRecentOrders(bad, 1)).toEqual([])
    expect(loadRecentOrders(bad, 2).map((o) => o.order_no)).toEqual(['P1'])
  })

  it.each([
    ['paid', 'paid'],
    ['closed', 'closed'],
    ['failed', 'failed'],
    ['pending', null],
    ['', null],
    [undefined, null],
  ])('cloud status %j settles as %j', (status, settled) => {
    expect(settledStatus(status)).toBe(settled)
  })

  it('times read as local "YYYY-MM-DD HH:mm"', () => {
    expect(orderTimeText(new Date(2026, 0, 5, 9, 7).getTime())).toBe('2026-01-05 09:07')
  })
})
