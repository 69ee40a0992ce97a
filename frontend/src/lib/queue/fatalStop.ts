export const FATAL_TOAST_INTERVAL_MS = 5000

/** Shows the stop message at most once per interval, however many tasks fail together. */
export function createFatalStopNotifier(show: (message: string) => void, now: () => number = Date.now) {
  let last = -Infinity
  return (message: string) => {
    const t = now()
    if (t - last < FATAL_TOAST_INTERVAL_MS) return
    last = t
    show(message + '，已停止所有下载')
  }
}
