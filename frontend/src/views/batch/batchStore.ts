// The batch page's state lives for the life of the page: a run goes on while the user is on
// other pages, and its table is there on return.
import { reactive, shallowRef, watch } from 'vue'
import { callLocal, shellBridge } from '../../api'
import { pageStorage } from '../../api/storage'
import { useAuth } from '../../composables/useAuth'
import { useDownloadQueue } from '../../composables/useDownloadQueue'
import { desktopQueueDeps, platform } from '../../composables/usePlatform'
import { autoConvertHooks } from '../../composables/useSingleDownload'
import { showToast } from '../../composables/useToast'
import { createJournalWriter, journalKey, readJournal, type JournalEntry, type JournalWriter } from '../../lib/batch/journal'
import { createBatchRun, type RunHooks } from '../../lib/batch/run'
import { loadDownloadSettings } from '../../lib/downloadSettings'
import { createSpeedMeter } from '../../lib/batch/speed'
import { latestPerFrame } from '../../lib/frames'
import type { QueueDeps } from '../../lib/queue/types'
import { useSavePathStore } from '../../stores/savePath'

export type BatchQueueHandle = ReturnType<typeof useDownloadQueue>

export const batchState = reactive({
  text: '',
  running: false,
  /** Ids of tasks whose probe runs again. */
  reprobing: new Set<string>(),
  errorText: '',
  cancelAsking: false,
  /** The unfinished tasks of a run cut short earlier, offered once on the page ("继续下载"). */
  journal: null as JournalEntry[] | null,
  /** The user whose journal was looked for, so each user is asked once per page load. */
  journalCheckedFor: undefined as unknown,
})

export const batchQueue = shallowRef<BatchQueueHandle | null>(null)

/** Transfer speeds from the progress events, and a clock that moves the shown figures on. */
export const speedMeter = createSpeedMeter(() => Date.now())
export const speedClock = shallowRef(Date.now())
let metering = false
function startMetering() {
  if (metering) return
  metering = true
  desktopQueueDeps().subscribeProgress(speedMeter.record)
  setInterval(() => {
    const tasks = batchQueue.value?.tasks.value ?? []
    if (tasks.some((t) => t.status === 'downloading')) speedClock.value = Date.now()
    else speedMeter.forget(new Set())
  }, 1000)
}

const log = (...a: unknown[]) => console.warn(...a)

let goLogin: () => void = () => {}
/** The page registers its router's way to the sign-in page. */
export function setBatchNavigation(toLogin: () => void): void {
  goLogin = toLogin
}

/** The journal of the run under way; detached when the run is abandoned, removed when it ends. */
let journal: { writer: JournalWriter; key: string; unwatch: () => void; queue: BatchQueueHandle } | null = null

function openJournal(queue: BatchQueueHandle) {
  journal?.unwatch()
  journal = null
  const userId = useAuth().user.value.id
  if (!userId) return
  const key = journalKey(userId)
  // A new run's journal takes the place of any older one.
  batchState.journal = null
  const writer = createJournalWriter({
    storage: pageStorage(),
    key,
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log,
  })
  const unwatch = watch(queue.tasks, (tasks) => writer.update(tasks), { flush: 'sync' })
  writer.update(queue.getTasks())
  journal = { writer, key, unwatch, queue }
}

function keepJournal(taskId: string) {
  if (!journal) return
  journal.unwatch()
  journal.writer.keep(journal.queue.getTasks(), taskId)
  journal = null
}

function closeJournal() {
  if (journal) {
    journal.unwatch()
    journal.writer.remove()
    journal = null
    return
  }
  // A resume that found everything done has no writer: the stored journal goes all the same.
  const userId = useAuth().user.value.id
  if (userId) pageStorage().removeItem(journalKey(userId))
}

// A reload or a closing window does not wait for the interval.
if (typeof window !== 'undefined')
  window.addEventListener('pagehide', () => {
    // The journal follows the shown tasks, which may still wait for a frame.
    batchQueue.value?.flush()
    journal?.writer.flush()
  })

/**
 * The balance after each trace reply. A new balance redraws the page's frame around the table, so
 * a run of quick traces shows only the latest at the next snapshot; a user signed out or refreshed
 * meanwhile keeps what they have now.
 */
let balanceSetter: ((b: { user: object; points: number }) => void) | null = null
function showBalance(b: { user: object; points: number }) {
  balanceSetter ??= latestPerFrame(desktopQueueDeps().frames, ({ user, points }) => {
    const now = useAuth().user.value
    if (now === user) now.total_points = points
  })
  balanceSetter(b)
}

/** The desktop set with the batch's completion hook (auto-convert), the balance write-back, the run's stop and the journal's call ids. */
function batchQueueDeps(hooks?: RunHooks): QueueDeps {
  const base = desktopQueueDeps()
  return {
    ...base,
    download: async (req) =>
      String(
        await callLocal<string>(
          'Download',
          { ...req, Chunks: loadDownloadSettings(pageStorage()).chunks },
          { onCallId: (id) => journal?.writer.noteCall(req.TaskID, id) },
        ),
      ),
    onDownloaded: (task, notify) => autoConvertHooks().run(task, notify, { silentSuccess: false }),
    onTraced: (reply) => {
      if (reply.remaining_points != null) showBalance({ user: useAuth().user.value, points: Number(reply.remaining_points) })
    },
    onFatalStop: (message, stop) => {
      hooks?.onFatalStop(message, stop)
      base.onFatalStop(message, stop)
    },
  }
}

/** On the page's first display for a user: the journal left by that user's last run, if any. */
export function checkJournal(): void {
  const userId = useAuth().user.value.id
  if (!userId || batchState.journalCheckedFor === userId) return
  batchState.journalCheckedFor = userId
  if (batchState.running || journal) return
  batchState.journal = readJournal(pageStorage(), userId, log)
}

/** "放弃": the journal goes, and with it the offer. */
export function discardJournal(): void {
  const userId = useAuth().user.value.id
  if (userId) pageStorage().removeItem(journalKey(userId))
  batchState.journal = null
}

export const batchRun = createBatchRun<BatchQueueHandle>({
  state: batchState,
  createQueue: (concurrency, hooks) => {
    startMetering()
    return useDownloadQueue(concurrency, batchQueueDeps(hooks))
  },
  getConcurrency: () => platform.getBatchConcurrency(),
  current: () => batchQueue.value,
  setCurrent: (q) => (batchQueue.value = q),
  autoConvert: {
    enabled: () => autoConvertHooks().enabled(),
    ensureRuntime: () => autoConvertHooks().ensureRuntime(),
  },
  hasSavePath: platform.capabilities.savePath,
  getSavePath: () => useSavePathStore().savePath,
  setSavePath: (p) => useSavePathStore().setSavePath(p),
  openDirectoryDialog: () => platform.openDirectoryDialog(),
  toast: showToast,
  refreshUser: () => useAuth().refreshUser(),
  goLogin: () => goLogin(),
  notify: async (title, body) => {
    const bridge = shellBridge()
    if (bridge?.notify) await bridge.notify(title, body)
  },
  journal: { open: openJournal, close: closeJournal, keep: keepJournal },
  resumeHost: {
    callResults: async (calls) => {
      const answer = await callLocal<{ results?: Record<string, unknown> } | null>('LocalCallResults', { calls })
      return answer?.results ?? {}
    },
    cancelDownload: (taskId) => callLocal('CancelDownloadByID', { task_id: taskId }),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  },
  log,
})

// The next user starts with an empty page; a run still under way is stopped with the session.
useAuth().onSessionEnd(() => {
  // The run is abandoned, not finished: its journal stays as it is, for that user's next visit.
  journal?.unwatch()
  journal?.writer.detach()
  journal = null
  batchState.journal = null
  batchState.journalCheckedFor = undefined
  batchQueue.value?.destroy()
  batchQueue.value = null
  // The links were pasted by the last user: one click would trace them at the next user's cost.
  batchState.text = ''
  batchState.reprobing = new Set()
  batchState.errorText = ''
  batchState.cancelAsking = false
})
