import { backoffDelay } from './backoff'
import { checkMove, isTerminal, type TaskStatus } from './stateMachine'
import { isFatal, isRetryable, parseTaskError, traceStopKind } from './taskError'
import type { FatalStop, QueueDeps, QueueTask, SubmitItem } from './types'
import { probeMeta } from '../video/probe'
import { sizeLabel } from '../video/sizeLabel'
import { buildFilename as buildUserFilename } from '../filename'
import { errorMessage } from '../../api/errors'

// Page-wide counters: queue serial numbers and task sequence numbers.
let queueSerial = 0
let taskCounter = 0

interface Internal extends QueueTask {
  abort: AbortController | null
  /** The copy handed out since the last change of this task; null once it changed. */
  view: QueueTask | null
}

/** Copies are shared by every reader until their task changes, so nobody may write into one. */
function copy(t: Internal): QueueTask {
  const { abort: _abort, view: _view, ...rest } = t
  return Object.freeze({ ...rest, meta: t.meta ? Object.freeze({ ...t.meta }) : null })
}

const NO_SIZE = (s: string) => s === '' || s === '-'

type ResetScope = 'failure' | 'outcome' | 'trace'

/**
 * How much of a finished task a retry forgets. A commit retry only moves the finished temporary
 * file into place, so it forgets the failure and keeps that file; a re-download also forgets the
 * previous outcome; a retrace forgets what the earlier trace learned too, so the new trace starts clean.
 */
function resetPatch(scope: ResetScope): Partial<QueueTask> {
  const failure: Partial<QueueTask> = { error: '', errorCode: '', errorStatus: 0, failedPhase: '' }
  if (scope === 'failure') return failure
  const outcome: Partial<QueueTask> = { ...failure, progress: 0, attempts: 0, path: '', commitTmpPath: '' }
  if (scope === 'outcome') return outcome
  return {
    ...outcome,
    downloadUrl: '',
    downloadHeaders: null,
    title: '',
    resolution: '',
    sizeText: '',
    meta: null,
    filename: '',
    probeFailed: false,
    sizeBytes: 0,
  }
}

export type DownloadQueue = ReturnType<typeof createDownloadQueue>

/**
 * The page-side download scheduler: runs up to `concurrency` tasks through
 * pending → tracing → downloading → success/failed/cancelled, with back-off on retryable failures.
 */
export function createDownloadQueue(concurrency = 4, onChange: ((tasks: QueueTask[]) => void) | null = null, deps?: QueueDeps) {
  if (!deps) throw new Error('createDownloadQueue: deps 必传（由 platform 层装配）')
  const d = deps
  const serial = ++queueSerial
  const log = d.log ?? ((...a: unknown[]) => console.warn(...a))
  const nameFor = d.buildFilename ?? ((input) => buildUserFilename(input))

  let tasks: Internal[] = []
  let running = 0
  const timers = new Map<string, unknown>()
  let waiters: (() => void)[] = []
  let unsubscribe: (() => void) | null = null

  // With a frame scheduler the owner gets one snapshot per run of the scheduler (a frame, or less
  // often as it paces them), however many changes it holds; unchanged tasks keep their copy, so a
  // row whose task did not move need not be drawn again.
  const frames = d.frames ?? null
  /** The scheduler's handle while a snapshot waits for its frame. */
  let frame: unknown = null

  const snapshot = (): QueueTask[] => tasks.map((t) => t.view ?? (t.view = copy(t)))

  function deliver() {
    frame = null
    onChange?.(snapshot())
  }

  /** The list changed (tasks added or dropped). */
  function listChanged() {
    if (!onChange) return
    if (!frames) return deliver()
    if (frame === null) frame = frames.request(deliver)
  }

  /** A task's fields changed. */
  function changed(t: Internal) {
    t.view = null
    listChanged()
  }

  /** Hands the owner what is waiting for the next frame now. */
  function flush() {
    if (frame === null) return
    frames?.cancel(frame)
    deliver()
  }

  const unfinished = () => tasks.some((t) => !isTerminal(t.status))

  function move(t: Internal, to: TaskStatus, patch: Partial<QueueTask> = {}): boolean {
    if (checkMove(t.id, t.status, to) === 'refused') return false
    Object.assign(t, patch)
    t.status = to
    changed(t)
    return true
  }

  function force(t: Internal, to: TaskStatus, patch: Partial<QueueTask> = {}) {
    Object.assign(t, patch)
    t.status = to
    changed(t)
  }

  function resolveWaiters() {
    const w = waiters
    waiters = []
    for (const r of w) r()
  }

  function pump() {
    if (waiters.length && !unfinished()) resolveWaiters()
    const free = concurrency - running
    if (free <= 0) return
    const ready = tasks.filter((t) => t.status === 'pending').slice(0, free)
    for (const t of ready) run(t)
    if (waiters.length && !unfinished()) resolveWaiters()
  }

  function runHook(t: Internal) {
    const hook = t.onDownloaded !== undefined ? t.onDownloaded : d.onDownloaded
    if (!hook) return
    try {
      const r = hook(t, () => changed(t))
      if (r && typeof (r as Promise<unknown>).catch === 'function') {
        ;(r as Promise<unknown>).catch((err) => log('[queue] 下载后处理失败', t.id, err))
      }
    } catch (err) {
      log('[queue] 下载后处理失败', t.id, err)
    }
  }

  function run(t: Internal) {
    running++
    const needTrace = !!t.shareUrl && !t.directUrl && !t.downloadUrl
    if (!move(t, needTrace ? 'tracing' : 'downloading', { error: '', progress: 0 })) {
      running--
      pump()
      return
    }
    void (async () => {
      try {
        let source: NonNullable<Awaited<ReturnType<QueueDeps['trace']>>>['source'] | null = null
        if (needTrace) {
          t.abort = new AbortController()
          const reply = (await d.trace(t.shareUrl, t.abort.signal)) ?? {}
          // Even a task cancelled meanwhile was charged: the balance follows every answer.
          if (d.onTraced) {
            try {
              d.onTraced(reply, copy(t))
            } catch (err) {
              log('[queue] 溯源回调失败', t.id, err)
            }
          }
          if (isTerminal(t.status)) return
          source = reply.source ?? {}
          t.title = reply.title || t.title
          t.downloadUrl = source.download_url || ''
          t.downloadHeaders = source.headers ?? null
          t.resolution = source.resolution || t.resolution
          t.sizeText = source.size_text || ''
          t.meta = reply.meta ? { ...reply.meta } : null
          if (!t.downloadUrl) {
            move(t, 'failed', { failedPhase: 'trace', error: '溯源成功但未返回下载地址' })
            return
          }
          await probeStep(t, NO_SIZE(t.sizeText))
          if (isTerminal(t.status)) return
        }
        if (!t.filename) t.filename = nameFor({ title: t.title, meta: t.meta, source })
        if (needTrace && !move(t, 'downloading', { progress: 0 })) return

        const saveDir = d.getSaveDir() || t.saveDir
        const path = await d.download({
          TaskID: t.id,
          URL: t.downloadUrl || t.directUrl,
          Filename: t.filename,
          Headers: t.downloadHeaders ?? t.headers,
          SaveDir: saveDir,
        })
        if (isTerminal(t.status)) return
        if (move(t, 'success', { path, progress: 100 })) runHook(t)
      } catch (err) {
        fail(t, errorMessage(err, '未知错误'), err)
      } finally {
        running--
        pump()
      }
    })()
  }

  /** Probe and aweme-id look-up of a traced task; never fails the task. */
  async function probeStep(t: Internal, forceSize: boolean) {
    const out = await probeMeta(d.probeVideoMeta, t.meta, t.downloadUrl, t.downloadHeaders, forceSize)
    if (isTerminal(t.status)) return
    t.meta = out.meta
    if (forceSize && out.size > 0) t.sizeText = sizeLabel(out.size)
    t.probeFailed = out.failed
    t.sizeBytes = out.size
    if (!t.meta.aweme_id && t.shareUrl) {
      let id = ''
      try {
        id = (await d.fetchAwemeID(t.shareUrl)) || ''
      } catch {
        id = ''
      }
      if (id && t.meta) t.meta.aweme_id = id
    }
    changed(t)
  }

  function fail(t: Internal, text: string, err: unknown = text) {
    log('[queue] 任务失败', { id: t.id, phase: t.status, url: t.downloadUrl || t.directUrl, filename: t.filename, error: text })
    if (isTerminal(t.status)) return
    if (t.status === 'tracing') {
      move(t, 'failed', { failedPhase: 'trace', error: text })
      const kind = traceStopKind(err, text)
      if (kind) stopAll(text, { kind, taskId: t.id })
      return
    }
    const e = parseTaskError(text)
    const fields = { error: e.message, errorCode: e.kind, errorStatus: e.status, failedPhase: 'download' as const }
    if (e.kind === 'CANCELLED') {
      move(t, 'cancelled')
    } else if (isFatal(e)) {
      move(t, 'failed', { ...fields, errorStatus: 0 })
      stopAll(e.message, { kind: 'storage', taskId: t.id })
    } else if (e.kind === 'COMMIT') {
      move(t, 'failed', { ...fields, commitTmpPath: e.tmpPath })
    } else if (!isRetryable(e)) {
      move(t, 'failed', fields)
    } else {
      t.attempts++
      if (!move(t, 'backoff', { ...fields, progress: 0 })) return
      const delay = backoffDelay(t.attempts, d.random())
      timers.set(
        t.id,
        d.setTimeout(() => {
          timers.delete(t.id)
          move(t, 'pending')
          pump()
        }, delay),
      )
    }
  }

  function stopAll(message: string, stop: FatalStop) {
    d.onFatalStop(message, stop)
    cancel()
  }

  function cancel() {
    for (const h of timers.values()) d.clearTimeout(h)
    timers.clear()
    for (const t of tasks) {
      if (isTerminal(t.status)) continue
      t.abort?.abort()
      if (t.status === 'downloading') {
        try {
          Promise.resolve(d.cancelDownload(t.id)).catch(() => {})
        } catch {
          // best effort
        }
      }
      move(t, 'cancelled')
    }
    resolveWaiters()
  }

  function waitIdle(): Promise<void> {
    if (!unfinished()) return Promise.resolve()
    return new Promise((resolve) => waiters.push(resolve))
  }

  function submit(items: SubmitItem[], opts: { saveDir?: string } = {}) {
    tasks = tasks.filter((t) => !isTerminal(t.status))
    const created: Internal[] = items.map((item) => {
      const seq = ++taskCounter
      const t: Internal = {
        id: item.id || `dl-q${serial}-${seq}`,
        seq,
        title: item.title ?? '',
        resolution: item.resolution ?? '',
        shareUrl: item.shareUrl ?? '',
        directUrl: item.directUrl ?? '',
        headers: item.headers ?? null,
        filename: item.filename ?? '',
        saveDir: item.saveDir || opts.saveDir || '',
        status: 'pending',
        meta: null,
        downloadUrl: '',
        downloadHeaders: null,
        sizeText: '',
        sizeBytes: 0,
        probeFailed: false,
        progress: 0,
        attempts: 0,
        error: '',
        errorCode: '',
        errorStatus: 0,
        failedPhase: '',
        path: '',
        commitTmpPath: '',
        abort: null,
        view: null,
      }
      if (item.onDownloaded !== undefined) t.onDownloaded = item.onDownloaded
      return t
    })
    tasks.push(...created)
    if (!unsubscribe) unsubscribe = d.subscribeProgress(dispatchProgress)
    listChanged()
    const settled = waitIdle()
    pump()
    return { settled, tasks: created as QueueTask[] }
  }

  function retry(id: string, opts: { retrace?: boolean } = {}): boolean {
    const t = tasks.find((x) => x.id === id)
    if (!t || !isTerminal(t.status)) return false
    const retrace = opts.retrace === true
    if (t.errorCode === 'COMMIT' && !retrace && t.commitTmpPath && d.commitDownload) {
      const commit = d.commitDownload
      force(t, 'downloading', { ...resetPatch('failure'), progress: 100 })
      void (async () => {
        try {
          const path = await commit({ TmpPath: t.commitTmpPath, Filename: t.filename })
          if (t.status !== 'downloading') return
          force(t, 'success', { path, commitTmpPath: '' })
          runHook(t)
        } catch (err) {
          if (t.status !== 'downloading') return
          const e = parseTaskError(errorMessage(err, '未知错误'))
          force(t, 'failed', {
            error: e.message,
            errorCode: e.kind,
            errorStatus: e.status,
            failedPhase: 'download',
            commitTmpPath: e.kind === 'COMMIT' ? e.tmpPath || t.commitTmpPath : '',
          })
        } finally {
          pump()
        }
      })()
      return true
    }
    force(t, 'pending', resetPatch(retrace ? 'trace' : 'outcome'))
    pump()
    return true
  }

  async function retryProbe(id: string): Promise<boolean> {
    const t = tasks.find((x) => x.id === id)
    if (!t || !t.downloadUrl) return false
    const forceSize = NO_SIZE(t.sizeText)
    const out = await probeMeta(d.probeVideoMeta, t.meta, t.downloadUrl, t.downloadHeaders, forceSize)
    t.meta = out.meta
    if (forceSize && out.size > 0) t.sizeText = sizeLabel(out.size)
    if (out.size > 0) t.sizeBytes = out.size
    if (t.shareUrl && !t.meta.aweme_id) {
      try {
        const aid = (await d.fetchAwemeID(t.shareUrl)) || ''
        if (aid) t.meta.aweme_id = aid
      } catch {
        // look-up failures leave the id empty
      }
    }
    t.probeFailed = out.failed
    changed(t)
    return true
  }

  function dispatchProgress(payload: unknown) {
    const p = payload as { taskID?: unknown; progress?: unknown } | null
    if (!p || typeof p.taskID !== 'string') return
    const t = tasks.find((x) => x.id === p.taskID)
    if (!t || t.status !== 'downloading') return
    const v = Number(p.progress)
    if (!Number.isFinite(v)) return
    if (v <= t.progress) return
    t.progress = v
    changed(t)
  }

  function destroy() {
    cancel()
    unsubscribe?.()
    unsubscribe = null
    resolveWaiters()
    // The owner sees the cancellations before the queue goes.
    flush()
  }

  return {
    submit,
    retry,
    retryProbe,
    waitIdle,
    cancel,
    destroy,
    getTasks: snapshot,
    dispatchProgress,
    flush,
    get serial() {
      return serial
    },
  }
}
