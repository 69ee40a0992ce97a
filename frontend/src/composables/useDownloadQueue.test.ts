import { describe, expect, it } from 'vitest'
import { useDownloadQueue } from './useDownloadQueue'
import { fakeDeps, flush } from '../lib/queue/testDeps'

describe('useDownloadQueue', () => {
  it('keeps reactive copies, sorted by submission, with counts', async () => {
    const f = fakeDeps()
    const q = useDownloadQueue(undefined, f.deps)
    q.submit([{ shareUrl: 'a' }, { directUrl: 'b', filename: 'b.mp4' }, { directUrl: 'c', filename: 'c.mp4' }, { directUrl: 'd', filename: 'd.mp4' }])
    await flush()
    // platform default concurrency is 3
    expect(q.counts.value).toEqual({ downloading: 3, pending: 1, backoff: 0, success: 0, failed: 0, cancelled: 0 })
    f.downloads[0].reply.resolve('/b')
    f.downloads[1].reply.reject(new Error('HTTP|404|x'))
    await flush()
    expect(q.counts.value).toEqual({ downloading: 2, pending: 0, backoff: 0, success: 1, failed: 1, cancelled: 0 })
    expect(q.sortedTasks.value.map((t) => t.shareUrl || t.directUrl)).toEqual(['a', 'b', 'c', 'd'])
    q.cancel()
    expect(q.counts.value).toMatchObject({ downloading: 0, cancelled: 2 })
  })
})
