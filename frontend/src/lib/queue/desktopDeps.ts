import type { CallLocal } from '../../api/local'
import type { CloudApi } from '../../api/cloud'
import type { CompletionHook, QueueDeps } from './types'
import type { ProbeAnswer } from '../video/probe'
import { createFatalStopNotifier } from './fatalStop'
import { createFrameScheduler, pageFrameClock, type FrameClock } from '../frames'
import { shareLinkOf } from '../trace/shareLink'

export interface DesktopDepsInput {
  callLocal: CallLocal
  cloud: Pick<CloudApi, 'trace'>
  getSaveDir: () => string
  getChunks: () => number
  showError: (message: string) => void
  subscribeEvent: (name: string, handler: (v: unknown) => void) => () => void
  /** Whether the host injected its globals (the progress stream needs them). */
  hasHost: () => boolean
  onDownloaded?: CompletionHook
  now?: () => number
  /** The page's frame and timer functions; the global ones when left out. */
  frameClock?: FrameClock
}

/**
 * Each drawn frame of a long task table costs style, layout and paint of the whole table; a
 * stream of progress and state changes is shown this often at most, which leaves the page's
 * thread free for the replies that move the queue on.
 */
export const SNAPSHOT_GAP_MS = 100

/** The desktop dependency set of a download queue, wired to the host's local methods. */
export function createDesktopQueueDeps(input: DesktopDepsInput): QueueDeps {
  const { callLocal } = input
  const listeners = new Set<(p: unknown) => void>()
  let fanOut = false

  return {
    trace: (shareUrl, signal) => {
      // Marked as background work so the cloud request gate can let the user's own calls go
      // first; a gate that does not know the flag ignores it.
      const opts = { signal, background: true }
      return input.cloud.trace(shareUrl, opts)
    },
    probeVideoMeta: async (url, headers) => {
      try {
        const r = await callLocal<ProbeAnswer | null>('ProbeVideoMeta', { url, headers: headers ?? null })
        if (!r || (!Number(r.width) && !Number(r.size))) return null
        return { width: Number(r.width) || 0, height: Number(r.height) || 0, size: Number(r.size) || 0 }
      } catch {
        return null
      }
    },
    // Home, batch and history all look the id up through here: the host is given the address
    // alone, never the words pasted around it.
    fetchAwemeID: async (shareUrl) => {
      try {
        return String((await callLocal<string>('FetchAwemeID', { share_url: shareLinkOf(shareUrl) })) ?? '')
      } catch {
        return ''
      }
    },
    download: async (req) =>
      String(await callLocal<string>('Download', { ...req, Chunks: input.getChunks() })),
    cancelDownload: (id) => callLocal('CancelDownloadByID', { task_id: id }),
    commitDownload: async ({ TmpPath, Filename }) =>
      String(await callLocal<string>('CommitDownloadOnly', { tmp_path: TmpPath, filename: Filename })),
    getSaveDir: input.getSaveDir,
    onDownloaded: input.onDownloaded,
    onFatalStop: createFatalStopNotifier(input.showError, input.now),
    subscribeProgress(listener) {
      listeners.add(listener)
      if (!fanOut && input.hasHost()) {
        fanOut = true
        input.subscribeEvent('dl:progress', (p) => {
          for (const l of [...listeners]) l(p)
        })
      }
      return () => void listeners.delete(listener)
    },
    random: Math.random,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    frames: createFrameScheduler(input.frameClock ?? pageFrameClock(), { minGapMs: SNAPSHOT_GAP_MS }),
  }
}
