// The page-wide single download and save-folder prompt, wired to the host and the stores.
import { reactive } from 'vue'
import type { TraceReply } from '../api/cloud'
import {
  createEnsureSavePath,
  createSingleDownload,
  idleConvertStatus,
  idleSingleDownload,
  inertAutoConvert,
  type AutoConvertHooks,
} from '../lib/download'
import { createDownloadQueue } from '../lib/queue/downloadQueue'
import { enrichTrace as enrichWith } from '../lib/trace/enrichTrace'
import { useSavePathStore } from '../stores/savePath'
import { desktopQueueDeps, platform } from './usePlatform'
import { showToast } from './useToast'

const log = (...a: unknown[]) => console.warn(...a)

export const singleDownload = reactive(idleSingleDownload())
export const convertStatus = reactive(idleConvertStatus())

/** Auto-convert stays inert until the processing pages register their hooks. */
let autoConvert: AutoConvertHooks = inertAutoConvert
export function setAutoConvertHooks(hooks: AutoConvertHooks): void {
  autoConvert = hooks
}
export const autoConvertHooks = (): AutoConvertHooks => autoConvert

export const ensureSavePath = createEnsureSavePath({
  getSavePath: () => useSavePathStore().savePath,
  setSavePath: (p) => useSavePathStore().setSavePath(p),
  openDirectoryDialog: () => platform.openDirectoryDialog(),
  log,
})

const single = createSingleDownload({
  state: singleDownload,
  createQueue: () => createDownloadQueue(1, null, desktopQueueDeps()),
  ensureSavePath,
  toast: showToast,
  autoConvert: {
    enabled: () => autoConvert.enabled(),
    ensureRuntime: () => autoConvert.ensureRuntime(),
    run: (t, n, o) => autoConvert.run(t, n, o),
    cancel: (id) => autoConvert.cancel(id),
  },
  log,
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
})

export const downloadVideo = single.downloadVideo
export const cancelSingleDownload = single.cancelSingleDownload
export const cancelActiveSingleDownload = single.cancelActive

/** `enrichTrace` with the host's look-ups. */
export function enrichTrace(result: TraceReply, shareUrl: string) {
  const deps = desktopQueueDeps()
  return enrichWith(result, shareUrl, {
    fetchAwemeID: deps.fetchAwemeID,
    probeVideoMeta: deps.probeVideoMeta,
    log: (...a) => console.info(...a),
  })
}
