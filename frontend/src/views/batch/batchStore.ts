// The batch page's state lives for the life of the page: a run goes on while the user is on
// other pages, and its table is there on return.
import { reactive, shallowRef } from 'vue'
import { useAuth } from '../../composables/useAuth'
import { useDownloadQueue } from '../../composables/useDownloadQueue'
import { desktopQueueDeps, platform } from '../../composables/usePlatform'
import { autoConvertHooks } from '../../composables/useSingleDownload'
import { showToast } from '../../composables/useToast'
import { createBatchRun } from '../../lib/batch/run'
import { createSpeedMeter } from '../../lib/batch/speed'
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

/** The desktop set with the batch's completion hook (auto-convert) and the balance write-back. */
function batchQueueDeps(): QueueDeps {
  return {
    ...desktopQueueDeps(),
    onDownloaded: (task, notify) => autoConvertHooks().run(task, notify, { silentSuccess: false }),
    onTraced: (reply) => {
      if (reply.remaining_points != null) useAuth().user.value.total_points = Number(reply.remaining_points)
    },
  }
}

export const batchRun = createBatchRun<BatchQueueHandle>({
  state: batchState,
  createQueue: (concurrency) => {
    startMetering()
    return useDownloadQueue(concurrency, batchQueueDeps())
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
  log: (...a) => console.warn(...a),
})

// The next user starts with an empty page; a run still under way is stopped with the session.
useAuth().onSessionEnd(() => {
  batchQueue.value?.destroy()
  batchQueue.value = null
  batchState.reprobing = new Set()
  batchState.errorText = ''
  batchState.cancelAsking = false
})
