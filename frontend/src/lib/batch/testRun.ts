// A batch run on a real download queue with scripted dependencies, for the run's tests: the
// queue's stops reach the run, and notifications, journal calls and toasts are recorded.
import { vi } from 'vitest'
import { createDownloadQueue } from '../queue/downloadQueue'
import { fakeDeps } from '../queue/testDeps'
import type { QueueDeps } from '../queue/types'
import { createBatchRun, type BatchRunDeps } from './run'

export type TestQueue = ReturnType<typeof createDownloadQueue>

export function runKit(over: Partial<BatchRunDeps<TestQueue>> = {}, queueOver: Partial<QueueDeps> = {}) {
  const f = fakeDeps(queueOver)
  const state = { running: false }
  let current: TestQueue | null = null
  const toasts: [string, string][] = []
  const notices: [string, string][] = []
  const journal: string[] = []
  const created: TestQueue[] = []
  const deps: BatchRunDeps<TestQueue> = {
    state,
    createQueue: vi.fn((c: number, hooks) => {
      const queue = createDownloadQueue(c, null, {
        ...f.deps,
        onFatalStop: (m, stop) => {
          hooks?.onFatalStop(m, stop)
          f.deps.onFatalStop(m, stop)
        },
      })
      created.push(queue)
      return queue
    }),
    getConcurrency: () => 2,
    current: () => current,
    setCurrent: (q) => void (current = q),
    autoConvert: { enabled: () => false, ensureRuntime: async () => true },
    hasSavePath: true,
    getSavePath: () => '/videos',
    setSavePath: () => {},
    openDirectoryDialog: async () => '/chosen',
    toast: (m, t) => void toasts.push([m, t]),
    refreshUser: vi.fn(async () => ({})),
    notify: vi.fn(async (title: string, body: string) => void notices.push([title, body])),
    journal: {
      open: () => void journal.push('open'),
      close: () => void journal.push('close'),
      keep: (taskId) => void journal.push('keep ' + taskId),
    },
    log: () => {},
    ...over,
  }
  const run = createBatchRun(deps)
  return { f, state, deps, run, toasts, notices, journal, created, current: () => current }
}
