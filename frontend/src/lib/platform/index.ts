// The page-wide platform object and the desktop dependency set of download queues.
import { callLocal, cloud, shellBridge, subscribeEvent } from '../../api'
import { injectedHost } from '../../api/hostContext'
import { pageStorage } from '../../api/storage'
import { loadDownloadSettings } from '../downloadSettings'
import { createDesktopQueueDeps } from '../queue/desktopDeps'
import type { QueueDeps } from '../queue/types'
import { showToast } from '../../composables/useToast'
import { createPlatform } from './createPlatform'

export type { Capability, Platform } from './createPlatform'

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
