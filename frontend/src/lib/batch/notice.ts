import type { QueueTask } from '../queue/types'
import { batchSummary } from './cells'

export interface RunEnd {
  /** The user confirmed "取消下载" during the run. */
  userCancelled: boolean
  /** The message of the stop that ended the run early (out of points, …); empty when none. */
  fatalMessage: string
  tasks: readonly QueueTask[]
}

export interface DesktopNotice {
  title: string
  body: string
}

/**
 * The one desktop notification a run ends with. A user who cancelled is at the window already,
 * and a run with no task did nothing worth telling.
 */
export function runEndNotice(end: RunEnd): DesktopNotice | null {
  if (end.userCancelled || end.tasks.length === 0) return null
  if (end.fatalMessage) return { title: '批量下载已停止', body: end.fatalMessage }
  const s = batchSummary(end.tasks)
  return { title: '批量下载完成', body: '成功 ' + s.success + ' 个，失败 ' + s.failed + ' 个' }
}
