import { isSessionExpired } from '../../api/errors'

export const POLL_INTERVAL_MS = 2500

export interface Clock {
  now(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export type PollOutcome = 'paid' | 'failed' | 'expired'

export interface PollerDeps {
  clock: Clock
  payStatus(orderNo: string): Promise<{ status?: unknown } | null | undefined>
  /** Called once per polled order that ends; never for an order that was stopped or replaced. */
  onOutcome(orderNo: string, outcome: PollOutcome, status: string): void
  log?(...args: unknown[]): void
}

/**
 * Asks for one order's status until it is paid, closed or failed. The next ask starts 2.5 s after
 * the previous one began, and never while one is out: overlapping asks could answer out of order.
 * A reply for an order that is no longer polled is dropped, so a late "paid" cannot mark a newer
 * order.
 */
export function createPayPoller(deps: PollerDeps) {
  const { clock } = deps
  const log = deps.log ?? ((...a: unknown[]) => console.warn(...a))
  let generation = 0
  let timer: unknown = null
  let orderNo = ''
  let inFlight = false

  function clearTimer() {
    if (timer !== null) clock.clearTimeout(timer)
    timer = null
  }

  function schedule(gen: number, delay: number) {
    clearTimer()
    timer = clock.setTimeout(() => {
      timer = null
      void ask(gen)
    }, Math.max(0, delay))
  }

  async function ask(gen: number) {
    if (gen !== generation || inFlight) return
    inFlight = true
    const began = clock.now()
    const order = orderNo
    let status = ''
    let failure: unknown = null
    try {
      const reply = await deps.payStatus(order)
      status = String(reply?.status ?? '')
    } catch (err) {
      failure = err
    } finally {
      inFlight = false
    }
    if (gen !== generation) return
    if (failure !== null) {
      if (isSessionExpired(failure)) return finish(order, 'expired', '')
      log('[recharge] 查询订单状态失败', failure)
    } else if (status === 'paid') return finish(order, 'paid', status)
    else if (status === 'closed' || status === 'failed') return finish(order, 'failed', status)
    schedule(gen, began + POLL_INTERVAL_MS - clock.now())
  }

  function finish(order: string, outcome: PollOutcome, status: string) {
    stop()
    deps.onOutcome(order, outcome, status)
  }

  function start(order: string) {
    stop()
    orderNo = order
    schedule(generation, POLL_INTERVAL_MS)
  }

  /** Asks at once ("我已支付"), unless an ask is already out: its answer comes soon enough. */
  function askNow() {
    if (timer === null || inFlight) return
    clearTimer()
    void ask(generation)
  }

  function stop() {
    generation++
    clearTimer()
    // A reply still out belongs to the old generation and will be dropped; the next order may ask.
    inFlight = false
  }

  return {
    start,
    stop,
    askNow,
    get active() {
      return timer !== null || inFlight
    },
  }
}

export type PayPoller = ReturnType<typeof createPayPoller>
