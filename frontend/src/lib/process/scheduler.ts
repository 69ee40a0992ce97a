// Runs the processing page's rows: at most two at a time in list order, progress from host
// events, cancel-all, a full disk stopping everything, retries.
import type { ToastType } from '../toastType'
import type { FissionReply, ProcessReply, ProgressPayload, VideoFileMetaAnswer } from '../platform/videoOps'
import { prefetchOf, toFissionRequest, toProcessRequest, type VpParams } from './params'
import { isInProgress, metaFromAnswer, type ProcessRow, type ProcessRows } from './rows'
import { summarizeRun, type RunSummary } from './runSummary'

export const MAX_IN_FLIGHT = 2

export interface RunState {
  running: boolean
  stopping: boolean
  diskFullShown: boolean
  /** The last run's outcome; gone when the next run starts or the list is cleared. */
  summary: RunSummary | null
}

export interface SchedulerDeps {
  rows: ProcessRows
  /** Reactive in the pages. */
  state: RunState
  ops: {
    probeVideoFile(path: string): Promise<VideoFileMetaAnswer | null>
    processVideoFile(reqJson: string): Promise<ProcessReply>
    fissionVideo(reqJson: string): Promise<FissionReply>
    cancelProcessVideo(id: string): Promise<unknown>
    onProcessProgress(listener: (p: ProgressPayload) => void): () => void
  }
  ensureVideoRuntime(): Promise<boolean>
  params(): VpParams
  /** The folder dialog; stores and returns the chosen folder, or "" */
  chooseOutputDir(): Promise<string>
  openChoice(): void
  toast(message: string, type: ToastType): void
  log(...args: unknown[]): void
}

export function initialRunState(): RunState {
  return { running: false, stopping: false, diskFullShown: false, summary: null }
}

/** The parameters a run uses: one variant unless fission is on. */
export function snapshotOf(p: VpParams): VpParams {
  return { ...p, fissionCount: p.fissionEnabled ? p.fissionCount : 1 }
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ''))

export function createProcessScheduler(deps: SchedulerDeps) {
  const { rows, state } = deps
  let lastSnapshot: VpParams | null = null
  let subscribed = false
  /** Rows a stop reached; a probing one must not go on to processing. */
  const stopped = new Set<string>()
  /**
   * Rows whose processing call is open. The host keeps a cancel that overtakes its job's request,
   * so one cancel is enough; a row without an open call is stopped here and the host is not told,
   * or the cancel it kept would end the row's next try.
   */
  const openCalls = new Set<string>()
  /** The rows the current run took up, and the output it finished last. */
  const taken = new Map<string, ProcessRow>()
  let lastOutput = ''

  function listen() {
    if (subscribed) return
    subscribed = true
    deps.ops.onProcessProgress((p) => {
      if (typeof p.id !== 'string') return
      const row = rows.byId(p.id)
      // An event can overtake the reply on its other connection: only a running row moves.
      if (!row || row.status !== 'processing') return
      const n = typeof p.percent === 'number' && Number.isFinite(p.percent) ? Math.min(100, Math.max(0, p.percent)) : 0
      if (row.progress !== n) row.progress = n
    })
  }

  function sendCancel(id: string) {
    deps.ops.cancelProcessVideo(id).catch((err) => deps.log('[process] 取消处理失败', id, err))
  }

  function stopAll() {
    state.stopping = true
    for (const r of rows.list) {
      if (!isInProgress(r.status)) continue
      stopped.add(r.id)
      if (openCalls.has(r.id)) sendCancel(r.id)
    }
  }

  async function callHost<T>(row: ProcessRow, call: () => Promise<T>): Promise<T> {
    openCalls.add(row.id)
    try {
      return await call()
    } finally {
      openCalls.delete(row.id)
    }
  }

  async function processRow(row: ProcessRow, snap: VpParams) {
    taken.set(row.id, row)
    row.status = 'probing'
    row.progress = 0
    if (!row.meta) {
      try {
        row.meta = metaFromAnswer(await deps.ops.probeVideoFile(row.path))
      } catch (err) {
        deps.log('[process] 探测视频失败', row.path, err)
      }
    }
    if (stopped.has(row.id)) {
      row.status = 'cancelled'
      return
    }
    row.status = 'processing'
    const target = { id: row.id, input: row.path, prefetch: prefetchOf(row.meta) }
    try {
      if (snap.fissionCount >= 2) {
        const r = await callHost(row, () => deps.ops.fissionVideo(toFissionRequest(target, snap, snap.fissionCount)))
        const outputs = Array.isArray(r?.outputs) ? r.outputs : []
        Object.assign(row, { progress: 100, output: outputs[0] ?? '', fissionCount: outputs.length, status: 'success' })
        if (outputs.length) lastOutput = outputs[outputs.length - 1]
      } else {
        const r = await callHost(row, () => deps.ops.processVideoFile(toProcessRequest(target, snap)))
        row.progress = 100
        if (r?.status === 'skipped') row.status = 'skipped'
        else {
          Object.assign(row, { output: r?.output ?? '', status: 'success' })
          if (row.output) lastOutput = row.output
        }
      }
    } catch (err) {
      const text = messageOf(err)
      if (text.includes('已取消')) {
        row.status = 'cancelled'
      } else if (text.includes('磁盘空间不足')) {
        Object.assign(row, { status: 'failed', error: text })
        stopAll()
        if (!state.diskFullShown) {
          state.diskFullShown = true
          deps.toast('磁盘空间不足，已停止全部处理任务', 'error')
        }
      } else {
        Object.assign(row, { status: 'failed', error: text })
        deps.log('[process] 处理失败', row.path, text)
      }
    }
  }

  async function schedule(snap: VpParams) {
    const inFlight = new Set<Promise<void>>()
    for (;;) {
      if (!state.stopping) {
        while (inFlight.size < MAX_IN_FLIGHT) {
          const next = rows.list.find((r) => r.status === 'queued')
          if (!next) break
          const p: Promise<void> = processRow(next, snap).finally(() => inFlight.delete(p))
          inFlight.add(p)
        }
      }
      if (inFlight.size === 0) break
      await Promise.race(inFlight)
    }
    // Rows a stop left queued go back to waiting: they can be removed, retried or started again.
    if (state.stopping) for (const r of rows.list) if (r.status === 'queued') r.status = 'pending'
  }

  async function run(snap: VpParams) {
    listen()
    state.running = true
    state.stopping = false
    state.diskFullShown = false
    stopped.clear()
    taken.clear()
    lastOutput = ''
    state.summary = null
    try {
      await schedule(snap)
    } finally {
      state.summary = taken.size ? summarizeRun([...taken.values()], lastOutput) : null
      taken.clear()
      state.running = false
    }
  }

  /** "开始处理". */
  async function start(): Promise<void> {
    if (!(await deps.ensureVideoRuntime())) return
    if (!rows.list.some((r) => r.status === 'pending')) {
      deps.openChoice()
      return
    }
    let p = deps.params()
    if (p.fileMode === 'saveas' && !p.outputDir) {
      if (!(await deps.chooseOutputDir())) return
      p = deps.params()
    }
    const snap = snapshotOf(p)
    lastSnapshot = snap
    if (state.running) return
    let any = false
    for (const r of rows.list) {
      if (r.status === 'pending') {
        r.status = 'queued'
        any = true
      }
    }
    if (any) await run(snap)
  }

  /** "取消处理" (after its confirmation). */
  function cancelAll(): void {
    stopAll()
  }

  /** "重试" on a failed or cancelled row. */
  async function retry(row: ProcessRow): Promise<void> {
    if (row.status !== 'failed' && row.status !== 'cancelled') return
    Object.assign(row, { status: 'queued', progress: 0, error: '' })
    stopped.delete(row.id)
    if (state.running) return
    await run(lastSnapshot ?? snapshotOf(deps.params()))
  }

  /** A visit of the page starts: a retry before any start uses the parameters as they are now. */
  function visit(): void {
    lastSnapshot = snapshotOf(deps.params())
  }

  /** The list was cleared: the last run's outcome goes with it. */
  function dismissSummary(): void {
    state.summary = null
  }

  return { start, cancelAll, retry, visit, listen, dismissSummary }
}

export type ProcessScheduler = ReturnType<typeof createProcessScheduler>
