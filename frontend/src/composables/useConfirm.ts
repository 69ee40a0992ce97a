import { reactive } from 'vue'

export interface ConfirmOptions {
  title: string
  content: string
  width?: string
  okText?: string
  cancelText?: string
  /** Show the × button. */
  closable?: boolean
  /** Close (as cancel) when the backdrop is clicked. */
  maskClosable?: boolean
  /** Red confirm button for destructive actions. */
  danger?: boolean
}

interface ConfirmState extends Required<ConfirmOptions> {
  open: boolean
}

export function createConfirmDialog() {
  const state = reactive<ConfirmState>({
    open: false,
    title: '',
    content: '',
    width: '28rem',
    okText: '确认',
    cancelText: '取消',
    closable: false,
    maskClosable: false,
    danger: false,
  })
  let settle: ((ok: boolean) => void) | null = null

  function confirm(opts: ConfirmOptions): Promise<boolean> {
    settle?.(false) // a newer question replaces an unanswered one
    Object.assign(state, {
      width: '28rem',
      okText: '确认',
      cancelText: '取消',
      closable: false,
      maskClosable: false,
      danger: false,
      ...opts,
      open: true,
    })
    return new Promise((resolve) => (settle = resolve))
  }

  /** OK, cancel, × and an allowed outside click all close first, then report. */
  function answer(ok: boolean) {
    state.open = false
    const s = settle
    settle = null
    s?.(ok)
  }

  return { state, confirm, answer }
}

const dialog = createConfirmDialog()

export function useConfirm() {
  return dialog
}
