// Scriptable dependencies for queue tests: every call is recorded and answered by a deferred the
// test resolves, so the order of events is under the test's control.
import { vi } from 'vitest'
import type { QueueDeps, QueueTask } from './types'
import { defaultFilenameConfig } from '../filename/config'
import { buildFilenameWith } from '../filename/build'

export interface Deferred<T> {
  promise: Promise<T>
  resolve(v: T): void
  reject(e: unknown): void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export interface Call<A, R> {
  args: A
  reply: Deferred<R>
}

export function fakeDeps(over: Partial<QueueDeps> = {}) {
  const traces: Call<{ shareUrl: string; signal: AbortSignal }, any>[] = []
  const downloads: Call<Parameters<QueueDeps['download']>[0], string>[] = []
  const commits: Call<{ TmpPath: string; Filename: string }, string>[] = []
  const delays: number[] = []
  const progressListeners = new Set<(p: unknown) => void>()
  const deps = {
    trace: vi.fn((shareUrl: string, signal: AbortSignal) => {
      const reply = deferred<any>()
      traces.push({ args: { shareUrl, signal }, reply })
      return reply.promise
    }),
    probeVideoMeta: vi.fn(async () => null),
    fetchAwemeID: vi.fn(async () => ''),
    download: vi.fn((req) => {
      const reply = deferred<string>()
      downloads.push({ args: req, reply })
      return reply.promise
    }),
    cancelDownload: vi.fn(async () => null),
    commitDownload: vi.fn((req: { TmpPath: string; Filename: string }) => {
      const reply = deferred<string>()
      commits.push({ args: req, reply })
      return reply.promise
    }),
    getSaveDir: vi.fn(() => ''),
    onDownloaded: vi.fn(),
    onFatalStop: vi.fn(),
    subscribeProgress: vi.fn((l: (p: unknown) => void) => {
      progressListeners.add(l)
      return () => void progressListeners.delete(l)
    }),
    random: () => 0.5,
    setTimeout: vi.fn((fn: () => void, ms: number) => {
      delays.push(ms)
      return globalThis.setTimeout(fn, ms)
    }),
    clearTimeout: vi.fn((h: unknown) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>)),
    buildFilename: (input: Parameters<NonNullable<QueueDeps['buildFilename']>>[0]) => buildFilenameWith(input, defaultFilenameConfig()),
    log: () => {},
    ...over,
  } satisfies QueueDeps
  return { deps, traces, downloads, commits, delays, progressListeners }
}

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

/** A task record as the queue hands it out, pending and empty but for what `over` sets. */
export const taskRecord = (over: Partial<QueueTask> = {}): QueueTask => ({
  id: 't',
  seq: 1,
  title: '',
  resolution: '',
  shareUrl: 'https://v.douyin.com/a/',
  directUrl: '',
  headers: null,
  filename: '',
  saveDir: '',
  status: 'pending',
  meta: null,
  downloadUrl: '',
  downloadHeaders: null,
  sizeText: '',
  sizeBytes: 0,
  probeFailed: false,
  progress: 0,
  attempts: 0,
  error: '',
  errorCode: '',
  errorStatus: 0,
  failedPhase: '',
  path: '',
  commitTmpPath: '',
  ...over,
})
