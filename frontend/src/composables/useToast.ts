import { reactive } from 'vue'
import type { ToastType } from '../lib/toastType'

export type { ToastType }

export interface Toast {
  id: number
  message: string
  type: ToastType
}

export const TOAST_DURATION_MS = 3000

export function createToastCenter(timers: { setTimeout: (fn: () => void, ms: number) => unknown } = { setTimeout: (fn, ms) => setTimeout(fn, ms) }) {
  const toasts = reactive<Toast[]>([])
  let nextId = 0
  function show(message: string, type: ToastType = 'info'): number {
    const id = ++nextId
    toasts.push({ id, message, type })
    timers.setTimeout(() => dismiss(id), TOAST_DURATION_MS)
    return id
  }
  function dismiss(id: number) {
    const i = toasts.findIndex((t) => t.id === id)
    if (i >= 0) toasts.splice(i, 1)
  }
  return { toasts, show, dismiss }
}

const center = createToastCenter()

/** The page-wide toast list (top right). */
export function useToast() {
  return center
}

export const showToast = center.show
