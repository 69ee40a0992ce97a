import { computed, shallowRef } from 'vue'
import { createDownloadQueue } from '../lib/queue/downloadQueue'
import type { QueueDeps, QueueTask } from '../lib/queue/types'
import { desktopQueueDeps, platform } from './usePlatform'

export function countTasks(tasks: readonly QueueTask[]) {
  const c = { downloading: 0, pending: 0, backoff: 0, success: 0, failed: 0, cancelled: 0 }
  for (const t of tasks) {
    if (t.status === 'tracing' || t.status === 'downloading') c.downloading++
    else c[t.status]++
  }
  return c
}

/**
 * A download queue for a page: reactive copies of its tasks plus the queue's operations. With the
 * desktop set the copies change at most once per frame, and a task that did not change keeps its copy.
 */
export function useDownloadQueue(concurrency: number = platform.downloadConcurrency, deps?: QueueDeps) {
  const tasks = shallowRef<QueueTask[]>([])
  const queue = createDownloadQueue(concurrency, (copies) => (tasks.value = copies), deps ?? desktopQueueDeps())
  const sortedTasks = computed(() => [...tasks.value].sort((a, b) => a.seq - b.seq))
  const counts = computed(() => countTasks(tasks.value))
  return {
    tasks,
    sortedTasks,
    counts,
    submit: queue.submit,
    retry: queue.retry,
    retryProbe: queue.retryProbe,
    waitIdle: queue.waitIdle,
    cancel: queue.cancel,
    destroy: queue.destroy,
    getTasks: queue.getTasks,
    dispatchProgress: queue.dispatchProgress,
    /** Brings `tasks` up to date now instead of at the next frame. */
    flush: queue.flush,
  }
}
