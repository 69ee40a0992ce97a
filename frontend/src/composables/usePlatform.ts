// The page-wide platform object and the desktop dependency set of download queues.
import { callLocal, cloud, shellBridge, subscribeEvent } from '../api'
import { injectedHost } from '../api/hostContext'
import { pageStorage } from '../api/storage'
import { loadDownloadSettings } from '../lib/downloadSettings'
import { createPlatform } from '../lib/platform'
import { createDesktopQueueDeps } from '../lib/queue/desktopDeps'
import type { QueueDeps } from '../lib/queue/types'
import { showToast } from './useToast'

export type { Capability, Platform } from '../lib/platform'

export const platform = createPlatform({
  bridge: shellBridge,
  callLocal,
  getBatchConcurrency: () => loadDownloadSettings(pageStorage()).concurrency,
})

let saveDirSource: () => string = () => ''

/** The save-path store registers itself here once the store container exists. */
export function setSaveDirSource(fn: () => string): void {
  saveDirSource = fn
}

let queueDeps: QueueDeps | null = null

/** One desktop dependency set for all queues, so progress events use one subscription. */
export function desktopQueueDeps(): QueueDeps {
  queueDeps ??= createDesktopQueueDeps({
    callLocal,
    cloud,
    getSaveDir: () => saveDirSource(),
    getChunks: () => loadDownloadSettings(pageStorage()).chunks,
    showError: (m) => showToast(m, 'error'),
    subscribeEvent,
    hasHost: () => injectedHost() !== undefined,
  })
  return queueDeps
}
