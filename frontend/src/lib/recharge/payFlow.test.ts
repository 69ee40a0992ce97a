import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiError } from '../../api/errors'
import { createPayFlow, idlePayState, MSG_QR_FAILED, OVERWRITE_CONFIRM, type PayInput, type PayState } from './payFlow'
import { POLL_INTERVAL_MS } from './polling'

// Fake timers drive both the injected clock and the promises in between.
beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(0)
})
afterEach(() => {
  vi.useRealTimers()
})

const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
}

interface Deferred<T> {
  promise: Promise<T>
  resolve(v: T): void
  reject(e: unknown): void
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

type StatusReply = { status: string } | Error | Deferred<{ status: string }>

function setup(opts: { statuses?: StatusReply[]; confirm?: boolean; create?: () => Promise<unknown>; renderQr?: (t: string) => Promise<string> } = {}) {
  const state: PayState = idlePayState()
  const asks: { at: number; orderNo: string }[] = []
  const statuses = [...(opts.statuses ?? [])]
  const deps = {
    state,
    payCreate: vi.fn(opts.create ?? (async () => ({ order_no: 'P1', qr_code: 'http://cloud/pay/scan/P1', amount_fen: 29700 }))),
    payStatus: vi.fn(async (orderNo: string) => {
      asks.push({ at: Date.now(), orderNo })
      const next = statuses.shift() ?? { status: 'pending' }
      if (next instanceof Error) throw next
      if ('promise' in next) return next.promise
      return next
    }),
    confirm: vi.fn(async () => opts.confirm ?? true),
    renderQr: vi.fn(opts.renderQr ?? (async (t: string) => 'data:image/png;base64,' + t.length)),
    toast: vi.fn(),
    goLogin: vi.fn(),
    refreshUser: vi.fn(async () => ({})),
    clock,
    log: vi.fn(),
  }
  const flow = createPayFlow(deps as never)
  return { state, deps, flow, asks }
}

const planInput = (over: Partial<PayInput> = {}): PayInput => ({
  canPay: true,
  type: 'plan',
  request: { order_type: 'plan', plan_index: 0, days: 3 },
  priceFen: 29700,
  activePlan: false,
  ...over,
})

const pointsInput: PayInput = { canPay: true, type: 'points', request: { order_type: 'points', points: 200 }, priceFen: 2000, activePlan: true }

describe('ordering', () => {
  it.each([
    ['plan with an active plan asks first', planInput({ activePlan: true }), true],
    ['plan without an active plan', planInput(), false],
    ['points while a plan is active', pointsInput, false],
  ])('%s', async (_name, input, asks) => {
    const { deps, flow } = setup()
    await flow.pay(input)
    expect(deps.confirm).toHaveBeenCalledTimes(asks ? 1 : 0)
    if (asks) expect(deps.confirm).toHaveBeenCalledWith({ ...OVERWRITE_CONFIRM })
    expect(deps.payCreate).toHaveBeenCalledWith(input.request)
    flow.dispose()
  })

  it('cancelling the confirmation creates nothing', async () => {
    const { deps, flow, state } = setup({ confirm: false })
    await flow.pay(planInput({ activePlan: true }))
    expect(deps.payCreate).not.toHaveBeenCalled()
    expect(state.dialog.shown).toBe(false)
    expect(state.creating).toBe(false)
  })

  it('the plan order carries the periods as days and the dialog its amount', async () => {
    const { deps, flow, state } = setup()
    await flow.pay(planInput())
    expect(deps.payCreate).toHaveBeenCalledWith({ order_type: 'plan', plan_index: 0, days: 3 })
    expect(deps.renderQr).toHaveBeenCalledWith('http://cloud/pay/scan/P1')
    expect(state.dialog).toMatchObject({ shown: true, status: 'pending', orderNo: 'P1', amountFen: 29700, failed: false, qrFailed: false })
    expect(state.dialog.qrImage).toMatch(/^data:image\/png/)
    expect(flow.polling).toBe(true)
    flow.dispose()
  })

  it('without amount_fen the computed price is shown', async () => {
    const { flow, state } = setup({ create: async () => ({ order_no: 'P2', qr_code: 'x' }) })
    await flow.pay(planInput({ priceFen: 9900 }))
    expect(state.dialog.amountFen).toBe(9900)
    flow.dispose()
  })

  it('nothing happens when the page cannot pay or is already creating', async () => {
    const { deps, flow, state } = setup()
    await flow.pay(planInput({ canPay: false }))
    state.creating = true
    await flow.pay(planInput())
    expect(deps.payCreate).not.toHaveBeenCalled()
  })

  it.each([
    ['a service error toasts it', new ApiError('service', '套餐档位不存在'), '套餐档位不存在', false],
    ['an expired sign-in toasts and goes to /login', new ApiError('unauthorized', '登录已过期'), '登录已过期', true],
    ['a time-out toasts', new Error('请求超时'), '请求超时', false],
  ])('creating fails: %s; creating is cleared', async (_name, err, text, login) => {
    const { deps, flow, state } = setup({ create: () => Promise.reject(err) })
    await flow.pay(planInput())
    expect(deps.toast).toHaveBeenCalledWith(text, 'error')
    expect(deps.goLogin).toHaveBeenCalledTimes(login ? 1 : 0)
    expect(state.creating).toBe(false)
    expect(state.dialog.shown).toBe(false)
    expect(flow.polling).toBe(false)
  })

  it('a QR that cannot be drawn says so, toasts, clears creating and polls nothing', async () => {
    const { deps, flow, state } = setup({ renderQr: () => Promise.reject(new Error('too long')) })
    await flow.pay(planInput())
    expect(state.dialog).toMatchObject({ shown: true, qrFailed: true, qrImage: '' })
    expect(deps.toast).toHaveBeenCalledWith(MSG_QR_FAILED, 'error')
    expect(state.creating).toBe(false)
    expect(flow.polling).toBe(false)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(deps.payStatus).not.toHaveBeenCalled()
  })

  it('creating is set while the order is out', async () => {
    const d = deferred<unknown>()
    const { flow, state } = setup({ create: () => d.promise })
    const p = flow.pay(planInput())
    expect(state.creating).toBe(true)
    d.resolve({ order_no: 'P3', qr_code: 'x', amount_fen: 100 })
    await p
    expect(state.creating).toBe(false)
    flow.dispose()
  })
})

describe('polling', () => {
  it('a pending order is asked at 2.5, 5 and 7.5 s until the dialog closes', async () => {
    const { flow, asks } = setup()
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1)
    expect(asks).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS)
    expect(asks.map((a) => a.at)).toEqual([2500, 5000, 7500])
    expect(asks.every((a) => a.orderNo === 'P1')).toBe(true)
    flow.closeDialog()
    await vi.advanceTimersByTimeAsync(20_000)
    expect(asks).toHaveLength(3)
  })

  it.each([
    ['paid', { status: 'paid' }, { status: 'paid', failed: false }, 1],
    ['closed', { status: 'closed' }, { status: 'pending', failed: true }, 0],
    ['failed', { status: 'failed' }, { status: 'pending', failed: true }, 0],
  ])('%s stops polling', async (_name, reply, dialog, refreshes) => {
    const { deps, flow, state, asks } = setup({ statuses: [{ status: 'pending' }, reply] })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(2 * POLL_INTERVAL_MS)
    expect(state.dialog).toMatchObject(dialog)
    expect(deps.refreshUser).toHaveBeenCalledTimes(refreshes)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(asks).toHaveLength(2)
    expect(flow.polling).toBe(false)
  })

  it('a failed balance refresh after paying is ignored', async () => {
    const { deps, flow, state } = setup({ statuses: [{ status: 'paid' }] })
    deps.refreshUser.mockRejectedValueOnce(new Error('offline'))
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(state.dialog.status).toBe('paid')
    expect(deps.toast).not.toHaveBeenCalled()
  })

  it('failures, time-outs and unknown statuses keep polling', async () => {
    const { flow, asks, state } = setup({
      statuses: [new Error('请求失败: HTTP 502'), new Error('请求超时'), { status: 'weird' }, { status: 'paid' }],
    })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(4 * POLL_INTERVAL_MS)
    expect(asks.map((a) => a.at)).toEqual([2500, 5000, 7500, 10000])
    expect(state.dialog.status).toBe('paid')
  })

  it('"登录已过期" stops polling, closes the dialog and goes to /login', async () => {
    const { deps, flow, asks, state } = setup({ statuses: [new ApiError('unauthorized', '登录已过期')] })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(20_000)
    expect(asks).toHaveLength(1)
    expect(deps.goLogin).toHaveBeenCalledTimes(1)
    expect(state.dialog.shown).toBe(false)
  })

  it('a slow reply is never overlapped; the next ask follows 2.5 s after the previous began, or at once when later', async () => {
    const slow = deferred<{ status: string }>()
    const slower = deferred<{ status: string }>()
    const { flow, asks } = setup({ statuses: [slow, slower, { status: 'pending' }] })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS + 1000) // 3.5 s: the first is still out
    await vi.advanceTimersByTimeAsync(5000) // 8.5 s
    expect(asks.map((a) => a.at)).toEqual([2500])
    slow.resolve({ status: 'pending' }) // answered at 8.5 s, 6 s after it began
    await vi.advanceTimersByTimeAsync(0)
    expect(asks.map((a) => a.at)).toEqual([2500, 8500])
    await vi.advanceTimersByTimeAsync(1000) // 9.5 s
    slower.resolve({ status: 'pending' }) // 1 s after it began: the next waits until 11 s
    await vi.advanceTimersByTimeAsync(1499)
    expect(asks).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(asks.map((a) => a.at)).toEqual([2500, 8500, 11000])
    flow.dispose()
  })

  it('a late reply for an order no longer shown is ignored', async () => {
    const late = deferred<{ status: string }>()
    let n = 0
    const { flow, state, asks } = setup({
      statuses: [late, { status: 'pending' }],
      create: async () => ({ order_no: 'P' + ++n, qr_code: 'x', amount_fen: 100 }),
    })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS) // P1 asked, reply outstanding
    flow.closeDialog()
    await flow.pay(planInput()) // a new order P2
    late.resolve({ status: 'paid' }) // P1's late "paid"
    await vi.advanceTimersByTimeAsync(0)
    expect(state.dialog).toMatchObject({ orderNo: 'P2', status: 'pending', failed: false })
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(asks.map((a) => a.orderNo)).toEqual(['P1', 'P2'])
    flow.dispose()
  })

  it('leaving the page stops polling, also with an ask out', async () => {
    const out = deferred<{ status: string }>()
    const { deps, flow, state, asks } = setup({ statuses: [out] })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    flow.dispose()
    out.resolve({ status: 'paid' })
    await vi.advanceTimersByTimeAsync(20_000)
    expect(asks).toHaveLength(1)
    expect(state.dialog.status).toBe('pending')
    expect(deps.refreshUser).not.toHaveBeenCalled()
  })

  it('closing the dialog while the QR is drawn starts no polling', async () => {
    const qr = deferred<string>()
    const { flow, state, asks } = setup({ renderQr: () => qr.promise })
    const p = flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(0)
    flow.closeDialog()
    qr.resolve('data:x')
    await p
    expect(state.creating).toBe(false)
    await vi.advanceTimersByTimeAsync(20_000)
    expect(asks).toHaveLength(0)
  })

  it('"我已支付" asks at once, never beside an ask in flight, and the rhythm follows from it', async () => {
    const out = deferred<{ status: string }>()
    const { flow, asks, state } = setup({ statuses: [{ status: 'pending' }, out, { status: 'paid' }] })
    await flow.pay(planInput())
    await vi.advanceTimersByTimeAsync(1000)
    flow.checkNow() // 1 s: asks now
    await vi.advanceTimersByTimeAsync(0)
    expect(asks.map((a) => a.at)).toEqual([1000])
    await vi.advanceTimersByTimeAsync(2500) // 3.5 s: the next one, 2.5 s after the first began
    expect(asks.map((a) => a.at)).toEqual([1000, 3500])
    flow.checkNow() // that one is still out: nothing more
    await vi.advanceTimersByTimeAsync(0)
    expect(asks).toHaveLength(2)
    out.resolve({ status: 'pending' })
    await vi.advanceTimersByTimeAsync(2500)
    expect(asks.map((a) => a.at)).toEqual([1000, 3500, 6000])
    expect(state.dialog.status).toBe('paid')
    flow.checkNow() // settled: nothing
    await vi.advanceTimersByTimeAsync(10_000)
    expect(asks).toHaveLength(3)
  })

  it('the device list hears of new and settled orders; a reopened order is shown and polled again', async () => {
    const { deps, flow, state, asks } = setup({ statuses: [{ status: 'closed' }, { status: 'pending' }, { status: 'paid' }] })
    const created: unknown[] = []
    const settled: unknown[] = []
    const withHooks = createPayFlow({
      ...(deps as never as Parameters<typeof createPayFlow>[0]),
      onCreated: (o) => created.push(o),
      onSettled: (n, s) => settled.push([n, s]),
    })
    flow.dispose()
    await withHooks.pay(planInput())
    expect(created).toEqual([{ order_no: 'P1', qr_code: 'http://cloud/pay/scan/P1', amount_fen: 29700, order_type: 'plan' }])
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(settled).toEqual([['P1', 'closed']])
    expect(state.dialog.failed).toBe(true)
    withHooks.closeDialog()

    await withHooks.reopen({ order_no: 'P0', qr_code: 'http://cloud/pay/scan/P0', amount_fen: 500 })
    expect(state.dialog).toMatchObject({ shown: true, orderNo: 'P0', amountFen: 500, status: 'pending', failed: false })
    expect(deps.renderQr).toHaveBeenLastCalledWith('http://cloud/pay/scan/P0')
    await vi.advanceTimersByTimeAsync(2 * POLL_INTERVAL_MS)
    expect(asks.map((a) => a.orderNo)).toEqual(['P1', 'P0', 'P0'])
    expect(settled).toEqual([['P1', 'closed'], ['P0', 'paid']])
    expect(state.dialog.status).toBe('paid')
  })
})
