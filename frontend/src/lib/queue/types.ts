import type { TaskStatus } from './stateMachine'
import type { TaskErrorKind } from './taskError'
import type { ProbeVideoMeta, VideoMeta } from '../video/probe'
import type { TraceReply } from '../../api/cloud'
import type { FrameScheduler } from '../frames'

export type Headers = Record<string, string> | null

export type CompletionHook = (task: QueueTask, notify: () => void) => unknown

export interface QueueTask {
  id: string
  seq: number
  title: string
  resolution: string
  shareUrl: string
  directUrl: string
  headers: Headers
  filename: string
  saveDir: string
  status: TaskStatus
  meta: VideoMeta | null
  downloadUrl: string
  downloadHeaders: Headers
  sizeText: string
  sizeBytes: number
  probeFailed: boolean
  progress: number
  attempts: number
  error: string
  errorCode: TaskErrorKind | ''
  errorStatus: number
  failedPhase: 'trace' | 'download' | ''
  path: string
  commitTmpPath: string
  /** Present (even null) → replaces the queue's completion hook; null means none. */
  onDownloaded?: CompletionHook | null
  convert?: unknown
  convertError?: string
}

export interface SubmitItem {
  id?: string
  title?: string
  resolution?: string
  shareUrl?: string
  directUrl?: string
  headers?: Headers
  filename?: string
  saveDir?: string
  onDownloaded?: CompletionHook | null
}

export interface DownloadRequest {
  TaskID: string
  URL: string
  Filename: string
  Headers: Headers
  SaveDir: string
}

/** Why a whole queue stopped, and the task whose failure stopped it. */
export interface FatalStop {
  kind: FatalStopKind
  taskId: string
}

/** sessionExpired: the sign-in ran out (the page goes to /login); points: none left; storage: the disk or folder. */
export type FatalStopKind = 'sessionExpired' | 'points' | 'storage'

export interface QueueDeps {
  /** A queue's traces run in the background: the cloud gate lets user-started calls go first. */
  trace(shareUrl: string, signal: AbortSignal): Promise<TraceReply>
  probeVideoMeta: ProbeVideoMeta
  fetchAwemeID(shareUrl: string): Promise<string>
  download(req: DownloadRequest): Promise<string>
  cancelDownload(id: string): Promise<unknown> | unknown
  commitDownload?(req: { TmpPath: string; Filename: string }): Promise<string>
  getSaveDir(): string
  onDownloaded?: CompletionHook
  /** Each successful trace's reply, for the shown balance (`remaining_points`). */
  onTraced?(reply: TraceReply, task: QueueTask): void
  onFatalStop(message: string, stop: FatalStop): void
  subscribeProgress(listener: (payload: unknown) => void): () => void
  random(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  /**
   * When set, the owner's onChange runs at most once per run of the scheduler (a frame, or less
   * often as it paces them) with the state of that moment;
   * without it every change reaches the owner at once.
   */
  frames?: FrameScheduler
  /** File name for a traced task; defaults to the user's configured naming. */
  buildFilename?(input: { title: string; meta: VideoMeta | null; source: TraceReply['source'] | null }): string
  log?(...args: unknown[]): void
}
