import type { QueueTask } from '../queue/types'
import type { TaskStatus } from '../queue/stateMachine'

const STATUS_LABELS: Record<TaskStatus, string> = {
  tracing: '溯源中',
  downloading: '下载中',
  pending: '等待中',
  backoff: '等待重试',
  success: '已完成',
  failed: '失败',
  cancelled: '已取消',
}

const RUNNING: readonly TaskStatus[] = ['tracing', 'downloading', 'pending', 'backoff']
const isRunning = (t: Pick<QueueTask, 'status'>) => RUNNING.includes(t.status)

export interface StatusCell {
  text: string
  /** The error text behind the label, shown in "错误信息"; empty when the label is plain. */
  error: string
}

export function statusCell(t: Pick<QueueTask, 'status' | 'error'>): StatusCell {
  const linked = (t.status === 'failed' || t.status === 'backoff') && !!t.error
  return { text: STATUS_LABELS[t.status] ?? t.status, error: linked ? t.error : '' }
}

export type SizeCell = { kind: 'probe'; text: '探测失败' | '探测中' } | { kind: 'text'; text: string }

export function sizeCell(t: Pick<QueueTask, 'probeFailed' | 'sizeText'>, reprobing: boolean): SizeCell {
  if (t.probeFailed) return { kind: 'probe', text: reprobing ? '探测中' : '探测失败' }
  return { kind: 'text', text: t.sizeText || '-' }
}

/** "原画": the source's resolution says "original". */
export function originalCell(t: Pick<QueueTask, 'resolution'>): string {
  return (t.resolution ?? '').trim().toLowerCase() === 'original' ? 'Original' : '-'
}

export const progressHighlighted = (t: Pick<QueueTask, 'status'>) => t.status === 'downloading' || t.status === 'success'
export const progressText = (t: Pick<QueueTask, 'progress'>) => Math.floor(Number(t.progress) || 0) + '%'

export interface ConvertCell {
  text: string
  /** Set for a failed conversion: the text the "错误信息" dialog shows. */
  error: string
}

export function convertCell(t: Pick<QueueTask, 'convert' | 'convertError'>): ConvertCell {
  if (t.convert === 'processing') return { text: '转换中', error: '' }
  if (t.convert === 'success') return { text: '成功', error: '' }
  if (t.convert === 'failed') return { text: '失败', error: t.convertError || '未知错误' }
  return { text: '-', error: '' }
}

export interface RowActions {
  retrace: boolean
  copyLink: boolean
  redownload: boolean
  open: boolean
}

const TERMINAL: readonly TaskStatus[] = ['success', 'failed', 'cancelled']

export function rowActions(t: Pick<QueueTask, 'status' | 'failedPhase' | 'downloadUrl'>, openDir: boolean): RowActions {
  return {
    retrace: t.status === 'failed' && t.failedPhase === 'trace',
    copyLink: !!t.downloadUrl,
    redownload: TERMINAL.includes(t.status) && !!t.downloadUrl,
    open: t.status === 'success' && openDir,
  }
}

export interface BatchSummary {
  total: number
  running: number
  success: number
  convertSuccess: number
  convertFailed: number
  failed: number
}

export function batchSummary(tasks: readonly QueueTask[]): BatchSummary {
  const s: BatchSummary = { total: tasks.length, running: 0, success: 0, convertSuccess: 0, convertFailed: 0, failed: 0 }
  for (const t of tasks) {
    if (isRunning(t)) s.running++
    else if (t.status === 'success') s.success++
    else s.failed++
    if (t.convert === 'success') s.convertSuccess++
    else if (t.convert === 'failed') s.convertFailed++
  }
  return s
}

const traceFailed = (t: QueueTask) => t.status === 'failed' && t.failedPhase === 'trace'

/** "复制溯源失败链接" shows once nothing runs and some link failed in its trace. */
export function canCopyTraceFailures(tasks: readonly QueueTask[]): boolean {
  return !tasks.some(isRunning) && tasks.some(traceFailed)
}

export function traceFailureLinks(tasks: readonly QueueTask[]): string {
  return tasks
    .filter(traceFailed)
    .map((t) => t.shareUrl)
    .join('\n')
}
