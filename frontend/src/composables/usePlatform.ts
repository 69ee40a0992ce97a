// The page-wide platform object and the desktop dependency set of download queues.
import { callLocal, cloud, shellBridge, subscribeEvent } from '../api'
import { injectedHost } from '../api/hostContext'
import { pageStorage } from '../api/storage'
import { loadDownloadSettings } from '../lib/downloadSettings'
import { createPlatform } from '../lib/platform'
import { createDesktopQueueDeps } from '../lib/queue/desktopDeps'
import type { CompletionHook, QueueDeps } from '../lib/queue/types'
import { showToast } from './useToast'

export type { Capability, Platform } from '../lib/platform'

let startupCheck: () => Promise<unknown> | void = () => {}
/** Registered by main.ts before `platform.init()` runs it (the toolchain's upgrade check). */
export function setStartupCheck(fn: () => Promise<unknown> | void): void {
  startupCheck = fn
}

export const platform = createPlatform({
  bridge: shellBridge,
  callLocal,
  getBatchConcurrency: () => loadDownloadSettings(pageStorage()).concurrency,
  startupChecks: () => startupCheck(),
  // Without the host's globals there is no event stream to read.
  subscribeEvent: (name, handler) => (injectedHost() !== undefined ? subscribeEvent(name, handler) : () => {}),
})

let queueCompletion: CompletionHook = () => undefined
/** What every batch queue does with a finished download (auto-convert); registered by main.ts. */
export function setQueueCompletionHook(fn: CompletionHook): void {
  queueCompletion = fn
}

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
    onDownloaded: (task, notify) => queueCompletion(task, notify),
  })
  return queueDeps
}
