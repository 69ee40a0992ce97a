// The page-wide toolchain state, its one dialog, and the parameter panels on screen.
import { computed, reactive, ref, watch } from 'vue'
import { cloud } from '../api'
import { createVideoRuntime, initialRuntimePrompt, initialRuntimeState } from '../lib/process/runtime'
import { createProcessRows, type ProcessRow } from '../lib/process/rows'
import { createProcessScheduler, initialRunState } from '../lib/process/scheduler'
import { createAutoConvert } from '../lib/process/autoConvert'
import { createFrameScheduler, pageFrameClock } from '../lib/frames'
import type { AutoConvertHooks } from '../lib/download/autoConvert'
import { useVideoProcessStore } from '../stores/videoProcess'
import { useSavePathStore } from '../stores/savePath'
import { convertStatus } from './useSingleDownload'
import { platform } from './usePlatform'
import { showToast } from './useToast'
import { useAuth } from './useAuth'

export const videoRuntime = createVideoRuntime({
  state: reactive(initialRuntimeState()),
  prompt: reactive(initialRuntimePrompt()),
  ops: platform,
  ffmpegRuntime: () => cloud.ffmpegRuntime(),
  toast: showToast,
  log: (...a) => console.warn(...a),
})

export const ensureVideoRuntime = videoRuntime.ensureVideoRuntime

// The dialog belongs to the parameter panels: it shows only while one is on screen. A kept-alive
// page that is hidden deactivates its panel, so it does not count.
const panelsOnScreen = ref(0)
export const anyPanelOnScreen = computed(() => panelsOnScreen.value > 0)

/** A mounted or re-activated panel; call the returned function when it leaves the screen. */
export function registerPanel(): () => void {
  panelsOnScreen.value++
  let done = false
  return () => {
    if (done) return
    done = true
    panelsOnScreen.value--
  }
}

// Probe answers reach the rows at the next frame (a timer stands in when a hidden window has none).
const rowFrames = createFrameScheduler(pageFrameClock())

// The processing page's list and run belong to the page module: they survive leaving /process.
export const processList = reactive<ProcessRow[]>([])
export const processRows = createProcessRows({
  list: processList,
  probeLocalVideoMeta: (path) => platform.probeLocalVideoMeta(path),
  probeLocalVideoMetaList: (paths) => platform.probeLocalVideoMetaList(paths),
  frame: (fn) => void rowFrames.request(fn),
  log: (...a) => console.warn(...a),
})
export const processRun = reactive(initialRunState())
/** The page's "选择视频" dialog; the scheduler opens it when there is nothing to start. */
export const processChoiceOpen = ref(false)

export const processScheduler = createProcessScheduler({
  rows: processRows,
  state: processRun,
  ops: platform,
  ensureVideoRuntime,
  params: () => ({ ...useVideoProcessStore().$state }),
  chooseOutputDir: async () => {
    const dir = await platform.openDirectoryDialog()
    if (dir) useVideoProcessStore().outputDir = dir
    return dir
  },
  openChoice: () => {
    processChoiceOpen.value = true
  },
  toast: showToast,
  log: (...a) => console.warn(...a),
})

export const autoConvert = createAutoConvert({
  ops: platform.capabilities.videoProcess ? platform : null,
  params: () => ({ ...useVideoProcessStore().$state }),
  savePath: () => useSavePathStore().savePath,
  checkRuntime: () => videoRuntime.check(),
  convertStatus,
  toast: showToast,
  log: (...a) => console.warn(...a),
})

/** The hooks the download pages use (registered by main.ts). */
export const autoConvertHooks: AutoConvertHooks = {
  enabled: () => platform.capabilities.videoProcess && useVideoProcessStore().autoProcess,
  ensureRuntime: () => ensureVideoRuntime(),
  run: (task, notify, opts) => autoConvert.runAutoConvert(task, notify, opts),
  cancel: (id) => autoConvert.cancel(id),
}

// The list and its results are the files of whoever chose them: another user signing in finds an
// empty page. Only another user: the work is local and costs nobody points, so a session that
// merely ended (a refresh that failed on the network, the same user signing in after an expiry)
// keeps it; signed out, nobody sees the page anyway. A run under way is cancelled; it ends a
// moment later and would leave its summary behind, so that goes once it has (the new user's rows,
// if any were added meanwhile, stay).
let owner: unknown = useAuth().user.value.id
let clearAfterRun = false
watch(
  () => useAuth().user.value.id,
  (id) => {
    if (!id) return
    const changed = !!owner && String(owner) !== String(id)
    owner = id
    if (!changed) return
    if (processRun.running) {
      clearAfterRun = true
      processScheduler.cancelAll()
    }
    processRows.clear()
    processScheduler.dismissSummary()
    processChoiceOpen.value = false
  },
)
watch(
  () => processRun.running,
  (running) => {
    if (running || !clearAfterRun) return
    clearAfterRun = false
    processScheduler.dismissSummary()
  },
)
