import { errorMessage } from '../../api/errors'
import { isTerminal } from '../queue/stateMachine'
import type { QueueTask, SubmitItem } from '../queue/types'
import type { ToastType } from '../toastType'
import { ignoredNotices, parseLinks } from './links'

export const MSG_BUSY = '有任务正在进行，请等待完成或先取消'
export const MSG_NEED_RUNTIME = '请先下载音视频处理插件'

/** The part of a download queue a batch run drives. */
export interface BatchQueue {
  submit(items: SubmitItem[], opts: { saveDir?: string }): { settled: Promise<void>; tasks: QueueTask[] }
  getTasks(): QueueTask[]
  cancel(): void
  destroy(): void
}

export interface BatchRunDeps<Q extends BatchQueue> {
  state: { running: boolean }
  /** Makes the run's queue; the concurrency is the download settings' value, read at start. */
  createQueue(concurrency: number): Q
  getConcurrency(): number
  /** The queue shown now (kept after the run ends, so its table stays) and its replacement. */
  current(): Q | null
  setCurrent(q: Q | null): void
  autoConvert: { enabled(): boolean; ensureRuntime(): Promise<boolean> }
  /** Whether this host has a save folder setting (capability savePath). */
  hasSavePath: boolean
  getSavePath(): string
  setSavePath(path: string): void
  openDirectoryDialog(): Promise<string>
  toast(message: string, type: ToastType): void
  /** After each run, so the shown balance matches the charges. */
  refreshUser(): Promise<unknown>
  log?(...args: unknown[]): void
}

const unfinished = (q: BatchQueue | null) => !!q && q.getTasks().some((t) => !isTerminal(t.status))

/** Starting and cancelling a batch run, apart from the view. */
export function createBatchRun<Q extends BatchQueue>(deps: BatchRunDeps<Q>) {
  const { state } = deps
  const log = deps.log ?? (() => {})

  async function saveFolder(): Promise<string | null> {
    const current = deps.getSavePath()
    if (!deps.hasSavePath || current) return current
    let chosen = ''
    try {
      chosen = await deps.openDirectoryDialog()
    } catch (err) {
      log('[batch] 选择保存目录失败', err)
      return null
    }
    if (!chosen) return null
    deps.setSavePath(chosen)
    return chosen
  }

  /** "开始下载" with the box's text; the box keeps its text whatever happens. */
  async function start(text: string): Promise<void> {
    if (state.running) return
    if (unfinished(deps.current())) {
      deps.toast(MSG_BUSY, 'info')
      return
    }
    if (deps.autoConvert.enabled()) {
      let ready = false
      try {
        ready = await deps.autoConvert.ensureRuntime()
      } catch (err) {
        log('[batch] 处理插件检查失败', err)
      }
      if (!ready) {
        deps.toast(MSG_NEED_RUNTIME, 'info')
        return
      }
    }
    const saveDir = await saveFolder()
    if (saveDir === null) return

    const parsed = parseLinks(text)
    for (const notice of ignoredNotices(parsed)) deps.toast(notice, 'info')
    if (parsed.links.length === 0) return

    state.running = true
    try {
      deps.current()?.destroy()
      deps.setCurrent(null)
      const queue = deps.createQueue(deps.getConcurrency())
      deps.setCurrent(queue)
      const { settled } = queue.submit(
        parsed.links.map((shareUrl) => ({ shareUrl })),
        { saveDir },
      )
      await settled
    } catch (err) {
      deps.toast('批量下载失败：' + errorMessage(err, '未知错误'), 'error')
    } finally {
      state.running = false
      deps.refreshUser().catch((err) => log('[batch] 刷新积分失败', err))
    }
  }

  /** The confirmed "取消下载". */
  function cancel(): void {
    deps.current()?.cancel()
  }

  return { start, cancel }
}

export type BatchRun = ReturnType<typeof createBatchRun>
