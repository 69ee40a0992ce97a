import type { QueueTask } from '../queue/types'

/** A failed single download: the text shown to the user, with the HTTP status for kind HTTP. */
export class DownloadFailure extends Error {
  readonly code: string
  readonly httpStatus: number | undefined

  constructor(message: string, code: string, httpStatus?: number) {
    super(message)
    this.name = 'DownloadFailure'
    this.code = code
    this.httpStatus = httpStatus
  }
}

/** "下载失败：[HTTP 403] 下载地址已过期", "下载失败：[IO] …", "下载失败：未知错误". */
export function downloadFailureText(task: Pick<QueueTask, 'errorCode' | 'errorStatus' | 'error'>): string {
  let text = '下载失败：'
  if (task.errorCode) text += '[' + task.errorCode + (task.errorStatus ? ' ' + task.errorStatus : '') + '] '
  return text + (task.error || '未知错误')
}

export function downloadFailure(task: Pick<QueueTask, 'errorCode' | 'errorStatus' | 'error'>): DownloadFailure {
  const status = task.errorCode === 'HTTP' && task.errorStatus ? task.errorStatus : undefined
  return new DownloadFailure(downloadFailureText(task), task.errorCode, status)
}
