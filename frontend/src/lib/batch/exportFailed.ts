import type { QueueTask } from '../queue/types'

type Row = Pick<QueueTask, 'status' | 'shareUrl' | 'failedPhase' | 'error' | 'errorCode' | 'errorStatus'>

/** Rows worth exporting: failed or cancelled, in table order, with their 1-based position. */
export function failedRows<T extends Row>(tasks: readonly T[]): { position: number; task: T }[] {
  const out: { position: number; task: T }[] = []
  tasks.forEach((task, i) => {
    if (task.status === 'failed' || task.status === 'cancelled') out.push({ position: i + 1, task })
  })
  return out
}

export function failureReason(t: Row): string {
  if (t.status === 'cancelled') return '已取消'
  if (t.failedPhase === 'download') {
    const code = t.errorCode ? '[' + t.errorCode + (t.errorStatus ? ' ' + t.errorStatus : '') + '] ' : ''
    return code + t.error
  }
  return t.error
}

const phaseName = (t: Row) => (t.status === 'cancelled' ? '' : t.failedPhase === 'trace' ? '溯源' : t.failedPhase === 'download' ? '下载' : '')

/** "链接\t原因" lines for the clipboard. */
export function failedLinksText(tasks: readonly Row[]): string {
  return failedRows(tasks)
    .map(({ task }) => task.shareUrl + '\t' + failureReason(task).replace(/[\r\n\t]+/g, ' '))
    .join('\n')
}

/**
 * One CSV cell. A cell a spreadsheet would read as a formula gets a leading apostrophe; then the
 * usual quoting: cells with a comma, quote or line break are quoted, quotes doubled.
 */
export function csvCell(value: string): string {
  let v = value
  if (/^[=+\-@\t\r]/.test(v)) v = "'" + v
  return /[",\r\n]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v
}

/** UTF-8 text with a byte order mark (for spreadsheets), CRLF line ends. */
export function failedLinksCsv(tasks: readonly Row[]): string {
  const lines = [['序号', '链接', '阶段', '原因']]
  for (const { position, task } of failedRows(tasks)) lines.push([String(position), task.shareUrl, phaseName(task), failureReason(task)])
  return '\ufeff' + lines.map((cells) => cells.map(csvCell).join(',')).join('\r\n') + '\r\n'
}

/** "失败链接-YYYYMMDD-HHMMSS.csv" in local time. */
export function exportFileName(d: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `失败链接-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.csv`
}
