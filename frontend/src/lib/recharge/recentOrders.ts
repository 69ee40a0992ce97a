import type { KeyValueStorage } from '../../api/storage'

/** An order made on this device, kept so a pending one can be picked up again. */
export interface LocalOrder {
  order_no: string
  order_type: 'points' | 'plan'
  amount_fen: number
  qr_code: string
  /** Epoch ms. */
  created_at: number
  status: LocalOrderStatus
}

export type LocalOrderStatus = 'pending' | 'paid' | 'closed' | 'failed'

export const RECENT_ORDERS_LIMIT = 20
export const RECENT_ORDERS_PREFIX = 'pay_orders_'

export const ORDER_STATUS_TEXT: Record<LocalOrderStatus, string> = {
  pending: '待支付',
  paid: '已支付',
  closed: '已关闭',
  failed: '支付失败',
}

const STATUSES = new Set<string>(Object.keys(ORDER_STATUS_TEXT))

export function recentOrdersKey(userId: unknown): string {
  return RECENT_ORDERS_PREFIX + String(userId)
}

function valid(o: unknown): o is LocalOrder {
  const v = o as LocalOrder
  return (
    !!v &&
    typeof v === 'object' &&
    typeof v.order_no === 'string' &&
    v.order_no !== '' &&
    (v.order_type === 'points' || v.order_type === 'plan') &&
    Number.isFinite(v.amount_fen) &&
    typeof v.qr_code === 'string' &&
    Number.isFinite(v.created_at) &&
    STATUSES.has(v.status)
  )
}

/** Newest first; entries that do not read back are dropped. */
export function loadRecentOrders(storage: KeyValueStorage, userId: unknown): LocalOrder[] {
  try {
    const list = JSON.parse(storage.getItem(recentOrdersKey(userId)) ?? '[]')
    return Array.isArray(list) ? list.filter(valid).slice(0, RECENT_ORDERS_LIMIT) : []
  } catch {
    return []
  }
}

function save(storage: KeyValueStorage, userId: unknown, list: LocalOrder[]): LocalOrder[] {
  const kept = list.slice(0, RECENT_ORDERS_LIMIT)
  try {
    storage.setItem(recentOrdersKey(userId), JSON.stringify(kept))
  } catch {
    // a full storage only loses the device list; the cloud keeps the orders
  }
  return kept
}

export function recordOrder(storage: KeyValueStorage, userId: unknown, order: LocalOrder): LocalOrder[] {
  const rest = loadRecentOrders(storage, userId).filter((o) => o.order_no !== order.order_no)
  return save(storage, userId, [order, ...rest])
}

export function setOrderStatus(storage: KeyValueStorage, userId: unknown, orderNo: string, status: LocalOrderStatus): LocalOrder[] {
  const list = loadRecentOrders(storage, userId)
  return save(
    storage,
    userId,
    list.map((o) => (o.order_no === orderNo ? { ...o, status } : o)),
  )
}

/** A cloud status as a settled local one, or null while the order is still open. */
export function settledStatus(status: unknown): Exclude<LocalOrderStatus, 'pending'> | null {
  return status === 'paid' || status === 'closed' || status === 'failed' ? status : null
}

/** Time of an order in local time, "YYYY-MM-DD HH:mm". */
export function orderTimeText(ms: number): string {
  const d = new Date(ms)
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`
}
