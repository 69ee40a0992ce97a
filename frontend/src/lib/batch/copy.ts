import type { ToastType } from '../toastType'

export interface PageClipboard {
  writeText(text: string): Promise<void>
}

/** Copies through the page clipboard interface, with the batch page's toasts. */
export async function copyWithToast(
  text: string,
  done: string,
  clipboard: PageClipboard | null | undefined,
  toast: (message: string, type: ToastType) => void,
): Promise<boolean> {
  if (!clipboard || typeof clipboard.writeText !== 'function') {
    toast('当前环境不支持复制', 'error')
    return false
  }
  try {
    await clipboard.writeText(text)
  } catch {
    toast('复制失败', 'error')
    return false
  }
  toast(done, 'success')
  return true
}
