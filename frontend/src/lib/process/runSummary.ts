// What one run of the processing page came to: the counts of its rows, its failures and the
// last file it wrote. Made when the run ends and shown until the next run or a cleared list.
import type { ToastType } from '../toastType'
import type { ProcessRow } from './rows'

export interface RunFailure {
  path: string
  name: string
  error: string
}

export interface RunSummary {
  success: number
  skipped: number
  failed: number
  cancelled: number
  failures: RunFailure[]
  /** The output the run finished last, or "" when it wrote none. */
  lastOutput: string
}

const UNKNOWN_ERROR = '未知错误'

/**
 * The summary of the rows a run took up, each once, in the order given. A row the run took up
 * and that is no longer finished (re-added meanwhile) counts nowhere.
 */
export function summarizeRun(rows: readonly ProcessRow[], lastOutput: string): RunSummary {
  const s: RunSummary = { success: 0, skipped: 0, failed: 0, cancelled: 0, failures: [], lastOutput }
  for (const r of rows) {
    switch (r.status) {
      case 'success':
        s.success++
        break
      case 'skipped':
        s.skipped++
        break
      case 'cancelled':
        s.cancelled++
        break
      case 'failed':
        s.failed++
        s.failures.push({ path: r.path, name: r.name, error: r.error || UNKNOWN_ERROR })
        break
      default:
        break
    }
  }
  return s
}

/** "本次处理：成功 a，跳过 b，失败 c", with "，已取消 d" only when some were cancelled. */
export function summaryText(s: RunSummary): string {
  const text = `本次处理：成功 ${s.success}，跳过 ${s.skipped}，失败 ${s.failed}`
  return s.cancelled > 0 ? `${text}，已取消 ${s.cancelled}` : text
}

/** One line per failure: the full path, a tab, the error text (its own line breaks made spaces). */
export function failureListText(s: RunSummary): string {
  return s.failures.map((f) => `${f.path}\t${f.error.replace(/\s*[\r\n]+\s*/g, ' ').trim()}`).join('\n')
}

/** "复制失败清单": the list onto the clipboard, and a toast either way. */
export async function copyFailureList(
  s: RunSummary,
  writeClipboard: (text: string) => Promise<unknown>,
  toast: (message: string, type: ToastType) => void,
): Promise<boolean> {
  try {
    await writeClipboard(failureListText(s))
  } catch {
    toast('复制失败', 'error')
    return false
  }
  toast('已复制失败清单', 'success')
  return true
}
