import { errorMessage } from '../../api/errors'
import { isTerminal } from '../queue/stateMachine'
import type { FatalStop, QueueTask, SubmitItem } from '../queue/types'
import type { ToastType } from '../toastType'
import { planResume, runningCalls, type JournalEntry } from './journal'
import { ignoredNotices, parseLinks } from './links'
import { runEndNotice } from './notice'

export const MSG_BUSY = '有任务正在进行，请等待完成或先取消'
export const MSG_NEED_RUNTIME = '请先下载音视频处理插件'

/** The part of a download queue a batch run drives. */
export interface BatchQueue {
  submit(items: SubmitItem[], opts: { saveDir?: string }): { settled: Promise<void>; tasks: QueueTask[] }
  getTasks(): QueueTask[]
  cancel(): void
  destroy(): void
}

/** What a run's queue reports back to the run. */
export interface RunHooks {
  /** A stop of the whole run (out of points, …), with its message; called before the rest is cancelled. */
  onFatalStop(message: string, stop: FatalStop): void
}

/** Keeps a run's unfinished tasks on record while it runs. */
export interface RunJournal<Q> {
  /** The run's tasks are on record from submission on. */
  open(queue: Q): void
  /** The run is over (settled, cancelled or stopped): nothing is left to resume. */
  close(): void
  /**
   * The sign-in expired mid-run: the journal keeps the run as it stands now, before the stop
   * cancels the rest, with the task that met the expiry (its trace was refused, so not paid for),
   * and is written no more, for the user's return.
   */
  keep(taskId: string): void
}

/** The host's side of a resume: how the journal's Download calls ended, and the cancel. */
export interface ResumeHost {
  /** LocalCallResults' `results` for these call ids. */
  callResults(callIds: string[]): Promise<Record<string, unknown>>
  cancelDownload(taskId: string): Promise<unknown>
  sleep(ms: number): Promise<void>
}

/** How long a resume waits for cancelled downloads to end, and how often it asks. */
export const RESUME_CANCEL_WAIT_MS = 10000
export const RESUME_POLL_MS = 200

export interface BatchRunDeps<Q extends BatchQueue> {
  state: { running: boolean }
  /** Makes the run's queue; the concurrency is the download settings' value, read at start. */
  createQueue(concurrency: number, hooks?: RunHooks): Q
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
  /** To the sign-in page: the sign-in expired during a run. */
  goLogin?(): void
  /** The desktop notification a run ends with; its failures never reach the user. */
  notify?(title: string, body: string): Promise<unknown>
  journal?: RunJournal<Q>
  resumeHost?: ResumeHost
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

  /** The checks every start makes before anything is sent; false when one refused. */
  async function startingChecks(): Promise<boolean> {
    if (unfinished(deps.current())) {
      deps.toast(MSG_BUSY, 'info')
      return false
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
        return false
      }
    }
    return true
  }

  /** The run now under way, so that a cancel can be told from a stop. */
  let live: { userCancelled: boolean; fatalMessage: string } | null = null

  async function runItems(items: SubmitItem[], saveDir: string): Promise<void> {
    state.running = true
    const end = { userCancelled: false, fatalMessage: '', sessionExpired: false }
    try {
      deps.current()?.destroy()
      deps.setCurrent(null)
      const queue = deps.createQueue(deps.getConcurrency(), {
        onFatalStop: (message, stop) => {
          if (!end.fatalMessage) end.fatalMessage = message
          if (stop.kind === 'sessionExpired' && !end.sessionExpired) {
            end.sessionExpired = true
            deps.journal?.keep(stop.taskId)
          }
        },
      })
      deps.setCurrent(queue)
      live = end
      const { settled } = queue.submit(items, { saveDir })
      deps.journal?.open(queue)
      await settled
      // A queue replaced or dropped meanwhile (the session ended) was abandoned, not finished:
      // its journal stays for a later resume, and nobody is told it ended.
      if (deps.current() !== queue) return
      // Signed out, the kept journal waits for the user's next sign-in.
      if (!end.sessionExpired) deps.journal?.close()
      tell(runEndNotice({ ...end, tasks: queue.getTasks() }))
      if (end.sessionExpired) deps.goLogin?.()
    } catch (err) {
      deps.toast('批量下载失败：' + errorMessage(err, '未知错误'), 'error')
    } finally {
      if (live === end) live = null
      state.running = false
      // Without a sign-in the refresh can only fail, and its failure would sign out once more.
      if (!end.sessionExpired) deps.refreshUser().catch((err) => log('[batch] 刷新积分失败', err))
    }
  }

  function tell(notice: { title: string; body: string } | null) {
    if (!notice || !deps.notify) return
    try {
      deps.notify(notice.title, notice.body).catch((err) => log('[batch] 桌面通知失败', err))
    } catch (err) {
      log('[batch] 桌面通知失败', err)
    }
  }

  /** "开始下载" with the box's text; the box keeps its text whatever happens. */
  async function start(text: string): Promise<void> {
    if (state.running) return
    if (!(await startingChecks())) return
    const saveDir = await saveFolder()
    if (saveDir === null) return

    const parsed = parseLinks(text)
    for (const notice of ignoredNotices(parsed)) deps.toast(notice, 'info')
    if (parsed.links.length === 0) return
    await runItems(
      parsed.links.map((shareUrl) => ({ shareUrl })),
      saveDir,
    )
  }

  /** How the journal's Download calls ended; a host that cannot say leaves them all unknown. */
  async function askHost(host: ResumeHost, entries: readonly JournalEntry[]): Promise<Record<string, unknown>> {
    const ids = entries.filter((e) => e.callId).map((e) => e.callId)
    if (ids.length === 0) return {}
    try {
      return (await host.callResults(ids)) ?? {}
    } catch (err) {
      log('[batch] 查询未完成的下载失败', err)
      return {}
    }
  }

  /**
   * "继续下载" of a journal: downloads the page lost track of are asked after, the running ones
   * cancelled (and waited for, so no file lands twice), then one run takes the rest. `started`
   * runs once the checks let it go on (the journal's card goes then); false when they refused.
   */
  async function resume(entries: readonly JournalEntry[], started: () => void = () => {}): Promise<boolean> {
    if (state.running) return false
    if (!(await startingChecks())) return false
    const saveDir = await saveFolder()
    if (saveDir === null) return false
    state.running = true
    started()
    let results: Record<string, unknown> = {}
    try {
      const host = deps.resumeHost
      if (host) {
        results = await askHost(host, entries)
        let running = runningCalls(entries, results)
        for (const e of running) await host.cancelDownload(e.taskId).catch((err) => log('[batch] 取消遗留下载失败', e.taskId, err))
        for (let waited = 0; running.length > 0 && waited < RESUME_CANCEL_WAIT_MS; waited += RESUME_POLL_MS) {
          await host.sleep(RESUME_POLL_MS)
          results = { ...results, ...(await askHost(host, running)) }
          running = runningCalls(running, results)
        }
      }
    } finally {
      state.running = false
    }
    const plan = planResume(entries, results)
    if (plan.leftRunning.length > 0) log('[batch] 遗留下载未能取消，交由本地服务完成', plan.leftRunning.map((e) => e.taskId))
    if (plan.items.length === 0) {
      // Everything ended while the page was away: there is no run to start.
      deps.journal?.close()
      return true
    }
    await runItems(plan.items, saveDir)
    return true
  }

  /** The confirmed "取消下载". */
  function cancel(): void {
    if (live) live.userCancelled = true
    deps.current()?.cancel()
  }

  return { start, resume, cancel }
}

export type BatchRun = ReturnType<typeof createBatchRun>
