// Auto-convert: processes each downloaded video right after its download when the user switched
// it on. At most two conversions run page-wide; the rest wait their turn in order.
import type { ToastType } from '../toastType'
import type { ConvertOutcome, ConvertStatus } from '../download/autoConvert'
import type { ProcessReply, ProgressPayload } from '../platform/videoOps'
import type { QueueTask } from '../queue/types'
import { toProcessRequest, type VpParams } from './params'

export const MAX_CONVERSIONS = 2

export interface AutoConvertDeps {
  /** Absent where the host cannot process video. */
  ops: {
    processVideoFile(reqJson: string): Promise<ProcessReply>
    cancelProcessVideo(id: string): Promise<unknown>
    onProcessProgress(listener: (p: ProgressPayload) => void): () => void
  } | null
  params(): VpParams
  savePath(): string
  checkRuntime(): Promise<boolean>
  /** The home page's single conversion (reactive in the pages). */
  convertStatus: ConvertStatus
  toast(message: string, type: ToastType): void
  log(...args: unknown[]): void
}

class ConvertFailure extends Error {}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ''))

/** The folder of a path: up to its last slash or backslash. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return i > 0 ? path.slice(0, i) : i === 0 ? path.slice(0, 1) : ''
}

export function createAutoConvert(deps: AutoConvertDeps) {
  const { convertStatus } = deps
  let currentId = ''
  let subscribed = false
  let running = 0
  const waiting: { id: string; go: () => void; cancel: () => void }[] = []
  /**
   * Conversions whose host call is open: only those are cancelled on the host, which keeps a cancel
   * that overtakes its job's request, so one is enough.
   */
  const openCalls = new Set<string>()
  /** Cancels that came before the host call began (during the toolchain check). */
  const early = new Set<string>()

  function listen() {
    if (subscribed || !deps.ops) return
    subscribed = true
    deps.ops.onProcessProgress((p) => {
      if (!currentId || p.id !== currentId || convertStatus.status !== 'processing') return
      convertStatus.progress = typeof p.percent === 'number' && Number.isFinite(p.percent) ? p.percent : 0
    })
  }

  function acquire(id: string): Promise<void> {
    if (running < MAX_CONVERSIONS) {
      running++
      return Promise.resolve()
    }
    return new Promise((resolve, reject) => {
      waiting.push({
        id,
        go: () => {
          running++
          resolve()
        },
        cancel: () => reject(new ConvertFailure('已取消')),
      })
    })
  }

  function release() {
    running--
    waiting.shift()?.go()
  }

  async function runAutoConvert(task: QueueTask, notify: () => void, opts: { silentSuccess: boolean }): Promise<ConvertOutcome> {
    const ops = deps.ops
    const p = deps.params()
    if (!ops || !p.autoProcess || !task.path) return 'skipped'
    listen()
    early.delete(task.id + '-convert')
    const single = !task.shareUrl
    const id = task.id + '-convert'
    task.convert = 'processing'
    task.convertError = ''
    notify()
    if (single) {
      currentId = id
      Object.assign(convertStatus, { status: 'processing', progress: 0, error: '', output: '', filename: task.filename })
    }
    try {
      if (!(await deps.checkRuntime())) throw new ConvertFailure('音视频处理插件未安装')
      const outputDir = p.fileMode === 'inplace' ? folderOf(task.path) : p.outputDir || deps.savePath()
      if (!outputDir) throw new ConvertFailure('未设置存储路径')
      await acquire(id)
      if (early.delete(id)) {
        release()
        throw new ConvertFailure('已取消')
      }
      let reply: ProcessReply
      openCalls.add(id)
      try {
        reply = await ops.processVideoFile(toProcessRequest({ id, input: task.path }, { ...p, outputDir }))
      } finally {
        openCalls.delete(id)
        release()
      }
      task.convert = 'success'
      if (p.fileMode === 'inplace' && reply?.status !== 'skipped' && reply?.output) task.path = reply.output
      notify()
      if (single) Object.assign(convertStatus, { status: 'success', progress: 100, output: reply?.output || task.path })
      if (!opts.silentSuccess) deps.toast('视频转换成功', 'success')
      return 'success'
    } catch (err) {
      const text = messageOf(err)
      if (text.includes('已取消')) {
        task.convert = ''
        task.convertError = ''
        notify()
        if (single) convertStatus.status = 'idle'
        deps.toast('视频转换已取消', 'info')
        return 'cancelled'
      }
      if (!(err instanceof ConvertFailure)) deps.log('[convert] 视频转换失败', task.path, text)
      task.convert = 'failed'
      task.convertError = text
      notify()
      if (single) Object.assign(convertStatus, { status: 'failed', error: text })
      deps.toast('视频转换失败：' + text, 'error')
      return 'failed'
    }
  }

  /**
   * Stops a conversion: a waiting one ends at once, one whose host call has not begun ends before
   * it, and a running one is cancelled on the host once.
   */
  async function cancel(convertId: string): Promise<void> {
    const i = waiting.findIndex((w) => w.id === convertId)
    if (i >= 0) {
      waiting.splice(i, 1)[0].cancel()
      return
    }
    if (!openCalls.has(convertId)) {
      early.add(convertId)
      return
    }
    await deps.ops?.cancelProcessVideo(convertId).catch((err) => deps.log('[convert] 取消转换失败', convertId, err))
  }

  return { runAutoConvert, cancel }
}

export type AutoConvert = ReturnType<typeof createAutoConvert>
