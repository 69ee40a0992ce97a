import { errorMessage, isSessionExpired } from '../../api/errors'
import type { ToastType } from '../toastType'
import { createPayPoller, type Clock, type PollOutcome } from './polling'

export type RechargeType = 'points' | 'plan'

export type OrderRequest = { order_type: 'points'; points: number } | { order_type: 'plan'; plan_index: number; days: number }

export interface PayDialogState {
  shown: boolean
  status: 'pending' | 'paid'
  orderNo: string
  /** The QR code as a data: address, empty until drawn. */
  qrImage: string
  qrFailed: boolean
  amountFen: number
  failed: boolean
}

export interface PayState {
  creating: boolean
  dialog: PayDialogState
}

export function idlePayState(): PayState {
  return {
    creating: false,
    dialog: { shown: false, status: 'pending', orderNo: '', qrImage: '', qrFailed: false, amountFen: 0, failed: false },
  }
}

export const OVERWRITE_CONFIRM = {
  title: '套餐覆盖确认',
  content: '你当前有未用完的包月套餐，购买新套餐将覆盖当前套餐的每日额度与到期时间（不叠加）。确认继续支付吗？',
  okText: '继续支付',
} as const

export const MSG_QR_FAILED = '二维码生成失败，请重新下单'

/** What the page offers to pay right now. */
export interface PayInput {
  canPay: boolean
  type: RechargeType
  request: OrderRequest
  priceFen: number
  activePlan: boolean
}

export interface PayFlowDeps {
  /** Reactive in the page, plain in tests. */
  state: PayState
  payCreate(order: OrderRequest): Promise<{ order_no?: unknown; qr_code?: unknown; amount_fen?: unknown } | null | undefined>
  payStatus(orderNo: string): Promise<{ status?: unknown } | null | undefined>
  confirm(opts: { title: string; content: string; okText: string }): Promise<boolean>
  renderQr(text: string): Promise<string>
  toast(message: string, type: ToastType): void
  goLogin(): void
  refreshUser(): Promise<unknown>
  clock: Clock
  log?(...args: unknown[]): void
  /** A new order exists (for the device's order list). */
  onCreated?(order: { order_no: string; order_type: RechargeType; amount_fen: number; qr_code: string }): void
  /** The cloud settled an order: "paid", "closed" or "failed". */
  onSettled?(orderNo: string, status: string): void
}

/** An order to show in the pay dialog. */
export interface ShownOrder {
  order_no: string
  qr_code: string
  amount_fen: number
}

/** Ordering, the pay dialog and the polling of its order. */
export function createPayFlow(deps: PayFlowDeps) {
  const { state } = deps
  const log = deps.log ?? ((...a: unknown[]) => console.warn(...a))
  // Bumped whenever the dialog's order changes or the dialog closes; late work for an older order stops.
  let shownOrder = 0

  const poller = createPayPoller({
    clock: deps.clock,
    payStatus: deps.payStatus,
    log,
    onOutcome: (orderNo, outcome, status) => {
      if (outcome !== 'expired') deps.onSettled?.(orderNo, status)
      settle(orderNo, outcome)
    },
  })

  function settle(orderNo: string, outcome: PollOutcome) {
    if (!state.dialog.shown || state.dialog.orderNo !== orderNo) return
    if (outcome === 'paid') {
      state.dialog.status = 'paid'
      deps.refreshUser().catch((err) => log('[recharge] 刷新用户信息失败', err))
    } else if (outcome === 'failed') {
      state.dialog.failed = true
    } else {
      closeDialog()
      deps.goLogin()
    }
  }

  async function pay(input: PayInput): Promise<void> {
    if (!input.canPay || state.creating) return
    if (input.type === 'plan' && input.activePlan) {
      const ok = await deps.confirm({ ...OVERWRITE_CONFIRM })
      if (!ok || state.creating) return
    }
    state.creating = true
    try {
      const reply = await deps.payCreate(input.request)
      const amount = Number(reply?.amount_fen)
      const order: ShownOrder = {
        order_no: String(reply?.order_no ?? ''),
        qr_code: String(reply?.qr_code ?? ''),
        amount_fen: Number.isFinite(amount) && amount > 0 ? amount : input.priceFen,
      }
      deps.onCreated?.({ ...order, order_type: input.type })
      await show(order)
    } catch (err) {
      deps.toast(errorMessage(err, '下单失败'), 'error')
      if (isSessionExpired(err)) deps.goLogin()
    } finally {
      state.creating = false
    }
  }

  /** Opens the dialog on an order, draws its code and polls it. */
  async function show(order: ShownOrder): Promise<void> {
    poller.stop()
    const mine = ++shownOrder
    Object.assign(state.dialog, {
      shown: true,
      status: 'pending',
      orderNo: order.order_no,
      qrImage: '',
      qrFailed: false,
      amountFen: order.amount_fen,
      failed: false,
    })
    let image: string
    try {
      image = await deps.renderQr(order.qr_code)
    } catch (err) {
      if (mine !== shownOrder) return
      state.dialog.qrFailed = true
      deps.toast(MSG_QR_FAILED, 'error')
      log('[recharge] 二维码生成失败', err)
      return
    }
    if (mine !== shownOrder) return
    state.dialog.qrImage = image
    poller.start(order.order_no)
  }

  /** Reopens a pending order from the device's list and resumes polling it. */
  function reopen(order: ShownOrder): Promise<void> {
    if (state.creating) return Promise.resolve()
    return show(order)
  }

  function closeDialog() {
    shownOrder++
    poller.stop()
    state.dialog.shown = false
  }

  /** "我已支付": the pending order is asked about now instead of at the next tick. */
  function checkNow() {
    if (!state.dialog.shown || state.dialog.status !== 'pending' || state.dialog.failed) return
    poller.askNow()
  }

  return {
    pay,
    reopen,
    closeDialog,
    checkNow,
    /** The page is left: nothing keeps asking. */
    dispose: () => {
      shownOrder++
      poller.stop()
    },
    get polling() {
      return poller.active
    },
  }
}

export type PayFlow = ReturnType<typeof createPayFlow>
