import type { CallLocal } from '../../api/local'

/** ProbeLocalVideoMeta and ProbeVideoFile answer this (more fields may come; they are not used). */
export interface VideoFileMetaAnswer {
  width?: number
  height?: number
  size?: number
  duration_ms?: number
}

export interface ProcessReply {
  status: string
  output: string
}

export interface FissionReply {
  status: string
  outputs: string[]
}

export interface ProgressPayload {
  id?: unknown
  percent?: unknown
}

export interface VideoOpsDeps {
  callLocal: CallLocal
  /** The page's event stream; absent, progress simply never arrives. */
  subscribeEvent?: (name: string, handler: (v: unknown) => void) => () => void
}

/**
 * One stream subscription per event name, made on first use and shared by every listener, so the
 * processing page and auto-convert never open two.
 */
function fanOut(deps: VideoOpsDeps, event: string) {
  const listeners = new Set<(p: ProgressPayload) => void>()
  let subscribed = false
  return (listener: (p: ProgressPayload) => void): (() => void) => {
    listeners.add(listener)
    if (!subscribed && deps.subscribeEvent) {
      subscribed = true
      deps.subscribeEvent(event, (p) => {
        if (!p || typeof p !== 'object') return
        for (const l of [...listeners]) l(p as ProgressPayload)
      })
    }
    return () => void listeners.delete(listener)
  }
}

/** The toolchain and video processing local methods of the host. */
export function createVideoOperations(deps: VideoOpsDeps) {
  const { callLocal } = deps
  return {
    videoRuntimeStatus: () => callLocal<{ ready?: unknown }>('VideoRuntimeStatus'),
    videoRuntimeUpdateNeeded: (configJson: string) =>
      callLocal<{ installed?: unknown; update?: unknown }>('VideoRuntimeUpdateNeeded', { config_json: configJson }),
    installVideoRuntime: (configJson: string) => callLocal<unknown>('InstallVideoRuntime', { config_json: configJson }),
    cancelInstallVideoRuntime: () => callLocal<unknown>('CancelInstallVideoRuntime'),
    probeLocalVideoMeta: (path: string) => callLocal<VideoFileMetaAnswer | null>('ProbeLocalVideoMeta', { path }),
    /** ProbeLocalVideoMeta for many files in one call; the answers in the order of the paths. */
    probeLocalVideoMetaList: (paths: readonly string[]) =>
      callLocal<(VideoFileMetaAnswer | null)[]>('ProbeLocalVideoMetaList', { paths }),
    probeVideoFile: (path: string) => callLocal<VideoFileMetaAnswer | null>('ProbeVideoFile', { path }),
    processVideoFile: (reqJson: string) => callLocal<ProcessReply>('ProcessVideoFile', { req_json: reqJson }),
    fissionVideo: (reqJson: string) => callLocal<FissionReply>('FissionVideo', { req_json: reqJson }),
    cancelProcessVideo: (id: string) => callLocal<unknown>('CancelProcessVideo', { id }),
    /** "vp:process:progress" {id, percent}. */
    onProcessProgress: fanOut(deps, 'vp:process:progress'),
    /** "vp:runtime:progress" {percent}; subscribed by the first install. */
    onRuntimeProgress: fanOut(deps, 'vp:runtime:progress'),
  }
}

export type VideoOperations = ReturnType<typeof createVideoOperations>
