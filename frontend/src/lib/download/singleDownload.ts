import type { QueueTask, SubmitItem } from '../queue/types'
import type { ToastType } from '../toastType'
import { inertAutoConvert, type AutoConvertHooks, type CompletionHook, type ConvertOutcome } from './autoConvert'
import { downloadFailure } from './failure'

/** The page-wide single download shown in the "正在保存" dialog. */
export interface SingleDownloadState {
  active: boolean
  phase: 'downloading' | 'converting'
  convertId: string
  filename: string
  /** Whole percent. */
  progress: number
  message: string
}

export function idleSingleDownload(): SingleDownloadState {
  return { active: false, phase: 'downloading', convertId: '', filename: '', progress: 0, message: '' }
}

/** The part of a download queue the single download uses. */
export interface SingleQueue {
  submit(items: SubmitItem[], opts: { saveDir?: string }): { settled: Promise<void>; tasks: QueueTask[] }
  cancel(): void
}

export interface SingleDownloadDeps {
  /** Reactive in the pages, a plain object in tests. */
  state: SingleDownloadState
  /** Makes the page-wide queue of concurrency 1; called once, on first use. */
  createQueue(): SingleQueue
  ensureSavePath(): Promise<string>
  toast(message: string, type: ToastType): void
  autoConvert?: AutoConvertHooks
  log?(...args: unknown[]): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface DownloadVideoInput {
  url: string
  filename: string
  headers?: Record<string, string> | null
}

export interface DownloadVideoOptions {
  /** The save folder is settled and the transfer begins (not called when the folder prompt is cancelled). */
  onStart?: () => void
  onProgress?: (progress: number) => void
  /** Undefined keeps the queue's own hook; null runs no hook at all. */
  onDownloaded?: CompletionHook | null
}

export const POLL_MS = 200
const NO_CONVERSION_TOAST: readonly ConvertOutcome[] = ['failed', 'cancelled']

/** `downloadVideo` and `cancelSingleDownload` over one queue that saves one video at a time. */
export function createSingleDownload(deps: SingleDownloadDeps) {
  const { state } = deps
  const auto = deps.autoConvert ?? inertAutoConvert
  let queue: SingleQueue | null = null

  function reset() {
    state.active = false
    state.phase = 'downloading'
    state.convertId = ''
  }

  /** Saves the video into the save folder; the saved path, or null when nothing was saved. */
  async function downloadVideo(input: DownloadVideoInput, opts: DownloadVideoOptions = {}): Promise<string | null> {
    if (state.active || !input.url) return null
    const dir = await deps.ensureSavePath()
    if (!dir) return null

    Object.assign(state, { active: true, phase: 'downloading', convertId: '', filename: input.filename, progress: 0, message: '下载中' })
    let poll: unknown = null
    try {
      opts.onStart?.()
      let conversion: Promise<ConvertOutcome> | null = null
      let hook: CompletionHook | null | undefined = opts.onDownloaded
      if (opts.onDownloaded !== null && auto.enabled()) {
        hook = (task, notify) => {
          state.convertId = task.id + '-convert'
          conversion = auto.run(task, notify, { silentSuccess: true })
          return conversion
        }
      }

      queue ??= deps.createQueue()
      const { settled, tasks } = queue.submit(
        [{ directUrl: input.url, filename: input.filename, headers: input.headers ?? null, onDownloaded: hook }],
        { saveDir: dir },
      )
      const task = tasks[tasks.length - 1]
      const sample = () => {
        state.progress = Math.floor(task.progress)
        state.message = task.status === 'backoff' ? '等待重试' : '下载中'
        opts.onProgress?.(task.progress)
      }
      poll = deps.setInterval(sample, POLL_MS)
      await settled
      deps.clearInterval(poll)
      poll = null

      if (task.status === 'success') {
        state.progress = 100
        opts.onProgress?.(100)
        let outcome: ConvertOutcome = 'skipped'
        if (conversion) {
          state.phase = 'converting'
          state.message = '视频转换中...'
          outcome = await (conversion as Promise<ConvertOutcome>).catch((): ConvertOutcome => 'failed')
        }
        if (!NO_CONVERSION_TOAST.includes(outcome)) deps.toast('下载成功', 'success')
        return task.path
      }
      if (task.status === 'cancelled') {
        deps.toast('下载已取消', 'info')
        return null
      }
      deps.log?.('[downloadVideo] 保存失败', { url: input.url, filename: input.filename, error: task.error })
      throw downloadFailure(task)
    } finally {
      if (poll !== null) deps.clearInterval(poll)
      reset()
    }
  }

  function cancelSingleDownload(): void {
    queue?.cancel()
  }

  /** The dialog's confirmed cancel: the conversion in the converting phase, else the transfer. */
  async function cancelActive(): Promise<void> {
    if (state.phase === 'converting' && state.convertId) {
      await auto.cancel(state.convertId)
      return
    }
    cancelSingleDownload()
  }

  return { downloadVideo, cancelSingleDownload, cancelActive }
}

export type SingleDownload = ReturnType<typeof createSingleDownload>
