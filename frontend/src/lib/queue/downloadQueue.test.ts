import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDownloadQueue } from './downloadQueue'
import { createFatalStopNotifier } from './fatalStop'
import { createFrameScheduler } from '../frames'
import { fakeDeps, flush } from './testDeps'
import type { QueueDeps, QueueTask } from './types'
import { ApiError } from '../../api/errors'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

const traceReply = (over: Record<string, unknown> = {}) => ({
  title: '好😀看',
  source: { download_url: 'https://cdn/v.mp4', headers: { Referer: 'r' }, resolution: 'Original', size_text: '' },
  meta: { aweme_id: '', author_nickname: 'n', width: 1080, height: 1920 },
  ...over,
})

function setup(concurrency = 3, over = {}) {
  const f = fakeDeps(over)
  let last: QueueTask[] = []
  const q = createDownloadQueue(concurrency, (t) => (last = t), f.deps)
  const status = () => Object.fromEntries(q.getTasks().map((t) => [t.id, t.status]))
  return { ...f, q, status, last: () => last }
}

describe('creation', () => {
  it('refuses to run without dependencies', () => {
    expect(() => createDownloadQueue(3, null)).toThrow('createDownloadQueue: deps 必传（由 platform 层装配）')
  })
})

describe('trace → probe → name → download', () => {
  it('runs the steps in order and builds the request', async () => {
    const { q, traces, downloads, deps } = setup(1, {
      probeVideoMeta: vi.fn(async () => ({ width: 1080, height: 1920, size: 5 * 1024 * 1024 })),
      fetchAwemeID: vi.fn(async () => '7300000000000000001'),
      getSaveDir: () => '/videos',
    })
    const { settled, tasks } = q.submit([{ shareUrl: 'https://v.douyin.com/abc' }], { saveDir: '/fallback' })
    expect(tasks[0].status).toBe('tracing')
    traces[0].reply.resolve(traceReply())
    await flush()
    expect(deps.probeVideoMeta).toHaveBeenCalledWith('https://cdn/v.mp4', { Referer: 'r' })
    expect(deps.fetchAwemeID).toHaveBeenCalledWith('https://v.douyin.com/abc')
    expect(downloads[0].args).toEqual({
      TaskID: tasks[0].id,
      URL: 'https://cdn/v.mp4',
      Filename: '[Original]_好[笑脸]看.mp4',
      Headers: { Referer: 'r' },
      SaveDir: '/videos',
    })
    const t = q.getTasks()[0]
    expect(t).toMatchObject({ status: 'downloading', sizeText: '5.0MB', sizeBytes: 5242880, probeFailed: false })
    expect(t.meta).toMatchObject({ aweme_id: '7300000000000000001', resolution: '1080p', aspect_ratio: '9:16' })
    downloads[0].reply.resolve('/videos/x.mp4')
    await settled
    expect(q.getTasks()[0]).toMatchObject({ status: 'success', path: '/videos/x.mp4', progress: 100 })
    expect(deps.onDownloaded).toHaveBeenCalledTimes(1)
  })

  it('a direct task skips the trace and uses its own folder when no save path is set', async () => {
    const { q, downloads, deps } = setup()
    q.submit([{ directUrl: 'https://d/1.mp4', filename: 'a.mp4', headers: { A: '1' } }], { saveDir: '/s' })
    await flush()
    expect(deps.trace).not.toHaveBeenCalled()
    expect(downloads[0].args).toMatchObject({ URL: 'https://d/1.mp4', Filename: 'a.mp4', Headers: { A: '1' }, SaveDir: '/s' })
  })

  it('a trace without a download address fails in the trace phase', async () => {
    const { q, traces } = setup()
    const { settled } = q.submit([{ shareUrl: 's' }])
    traces[0].reply.resolve({ title: 't', source: {} })
    await settled
    expect(q.getTasks()[0]).toMatchObject({ status: 'failed', failedPhase: 'trace', error: '溯源成功但未返回下载地址' })
  })

  it('a failed probe marks probeFailed but still downloads', async () => {
    const { q, traces, downloads } = setup(1, { probeVideoMeta: vi.fn(async () => { throw new Error('x') }) })
    q.submit([{ shareUrl: 's' }])
    traces[0].reply.resolve(traceReply({ meta: {} }))
    await flush()
    expect(downloads).toHaveLength(1)
    expect(q.getTasks()[0].probeFailed).toBe(true)
  })

  it('a task hook present as null replaces the queue hook', async () => {
    const own = vi.fn()
    const { q, downloads, deps } = setup()
    const { settled } = q.submit([
      { directUrl: 'u1', filename: 'a.mp4', onDownloaded: null },
      { directUrl: 'u2', filename: 'b.mp4', onDownloaded: own },
    ])
    await flush()
    downloads.forEach((d) => d.reply.resolve('/p'))
    await settled
    expect(deps.onDownloaded).not.toHaveBeenCalled()
    expect(own).toHaveBeenCalledTimes(1)
    expect(own.mock.calls[0][0].status).toBe('success')
  })
})

describe('download failures', () => {
  it.each([
    ['HTTP|404|Not Found', 'failed', { errorCode: 'HTTP', errorStatus: 404, error: 'Not Found', failedPhase: 'download' }],
    ['HTTP|503|busy', 'backoff', { errorCode: 'HTTP', errorStatus: 503, attempts: 1 }],
    ['connection reset by peer', 'backoff', { errorCode: 'UNKNOWN', error: 'connection reset by peer', attempts: 1 }],
    ['TIMEOUT|慢', 'backoff', { errorCode: 'TIMEOUT', attempts: 1 }],
    ['CANCELLED|已取消', 'cancelled', {}],
    ['COMMIT|/tmp/0190abc|目标被占用', 'failed', { errorCode: 'COMMIT', commitTmpPath: '/tmp/0190abc', error: '目标被占用' }],
  ])('%s → %s', async (text, status, fields) => {
    const { q, downloads, deps } = setup()
    q.submit([{ directUrl: 'u', filename: 'f.mp4' }])
    await flush()
    downloads[0].reply.reject(new Error(text))
    await flush()
    expect(q.getTasks()[0]).toMatchObject({ status, ...fields })
    expect(deps.onFatalStop).not.toHaveBeenCalled()
  })

  it.each([0, 0.5, 1])('backs off 3 s doubling to 60 s without end (random pinned to %f)', async (r) => {
    const { q, downloads, delays } = setup(1, { random: () => r })
    q.submit([{ directUrl: 'u', filename: 'f.mp4' }])
    const expected = [3000, 6000, 12000, 24000, 48000, 60000, 60000].map((b) => Math.round(b * (1 + 0.2 * (2 * r - 1))))
    for (let i = 0; i < expected.length; i++) {
      await flush()
      expect(downloads).toHaveLength(i + 1)
      downloads[i].reply.reject(new Error('IO|reset'))
      await flush()
      expect(q.getTasks()[0]).toMatchObject({ status: 'backoff', attempts: i + 1, progress: 0 })
      expect(delays[i]).toBe(expected[i])
      await vi.advanceTimersByTimeAsync(expected[i] - 1)
      expect(q.getTasks()[0].status).toBe('backoff')
      await vi.advanceTimersByTimeAsync(1)
      expect(q.getTasks()[0].status).toBe('downloading')
    }
  })

  it.each([
    ['DISKFULL|磁盘空间不足', '磁盘空间不足'],
    ['FS|目录不可写', '目录不可写'],
  ])('%s stops every download', async (text, message) => {
    const { q, downloads, deps } = setup(2)
    q.submit([{ directUrl: 'a', filename: 'a.mp4' }, { directUrl: 'b', filename: 'b.mp4' }, { directUrl: 'c', filename: 'c.mp4' }])
    await flush()
    downloads[0].reply.reject(new Error(text))
    await flush()
    expect(q.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
    expect(q.getTasks()[0]).toMatchObject({ errorCode: text.split('|')[0], errorStatus: 0, failedPhase: 'download' })
    expect(deps.onFatalStop).toHaveBeenCalledWith(message, { kind: 'storage', taskId: q.getTasks()[0].id })
    expect(deps.cancelDownload).toHaveBeenCalledWith(q.getTasks()[1].id)
    expect(deps.cancelDownload).toHaveBeenCalledTimes(1)
  })
})

describe('retry', () => {
  it('after a COMMIT error, retry only commits, keeping the file name', async () => {
    const { q, downloads, commits, deps } = setup()
    q.submit([{ directUrl: 'u', filename: 'f.mp4' }])
    await flush()
    downloads[0].reply.reject(new Error('COMMIT|/tmp/t1|rename failed'))
    await flush()
    const id = q.getTasks()[0].id
    expect(q.retry(id)).toBe(true)
    expect(q.getTasks()[0]).toMatchObject({ status: 'downloading', progress: 100, error: '', errorCode: '' })
    expect(commits[0].args).toEqual({ TmpPath: '/tmp/t1', Filename: 'f.mp4' })
    commits[0].reply.resolve('/out/f.mp4')
    await flush()
    expect(q.getTasks()[0]).toMatchObject({ status: 'success', path: '/out/f.mp4', commitTmpPath: '' })
    expect(downloads).toHaveLength(1)
    expect(deps.onDownloaded).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['COMMIT|/tmp/t2|still busy', { errorCode: 'COMMIT', commitTmpPath: '/tmp/t2' }],
    ['FS|gone', { errorCode: 'FS', commitTmpPath: '' }],
  ])('a failed commit-only retry (%s) keeps the temporary path only for COMMIT', async (text, fields) => {
    const { q, downloads, commits } = setup()
    q.submit([{ directUrl: 'u', filename: 'f.mp4' }])
    await flush()
    downloads[0].reply.reject(new Error('COMMIT|/tmp/t1|x'))
    await flush()
    q.retry(q.getTasks()[0].id)
    commits[0].reply.reject(new Error(text))
    await flush()
    expect(q.getTasks()[0]).toMatchObject({ status: 'failed', ...fields })
  })

  it('retry without re-trace keeps the address and skips the trace; with re-trace it traces again', async () => {
    const { q, traces, downloads } = setup()
    q.submit([{ shareUrl: 's' }])
    traces[0].reply.resolve(traceReply())
    await flush()
    downloads[0].reply.reject(new Error('HTTP|403|Forbidden'))
    await flush()
    const id = q.getTasks()[0].id
    expect(q.getTasks()[0]).toMatchObject({ status: 'failed', errorStatus: 403 })

    expect(q.retry(id)).toBe(true)
    await flush()
    expect(traces).toHaveLength(1)
    expect(downloads[1].args.URL).toBe('https://cdn/v.mp4')
    downloads[1].reply.reject(new Error('HTTP|403|Forbidden'))
    await flush()

    expect(q.retry(id, { retrace: true })).toBe(true)
    expect(q.getTasks()[0]).toMatchObject({ status: 'tracing', downloadUrl: '', filename: '', meta: null, attempts: 0, errorStatus: 0 })
    expect(traces).toHaveLength(2)
  })

  it('refuses unknown and unfinished tasks', async () => {
    const { q } = setup()
    const { tasks } = q.submit([{ shareUrl: 's' }])
    expect(q.retry('nope')).toBe(false)
    expect(q.retry(tasks[0].id)).toBe(false)
  })

  it('retryProbe probes again and fills the size', async () => {
    const probe = vi.fn().mockResolvedValueOnce(null).mockResolvedValueOnce({ width: 720, height: 1280, size: 2048 })
    const { q, traces, downloads } = setup(1, { probeVideoMeta: probe })
    q.submit([{ shareUrl: 's' }])
    traces[0].reply.resolve(traceReply({ meta: {} }))
    await flush()
    downloads[0].reply.resolve('/p')
    await flush()
    const id = q.getTasks()[0].id
    expect(q.getTasks()[0].probeFailed).toBe(true)
    await expect(q.retryProbe(id)).resolves.toBe(true)
    expect(q.getTasks()[0]).toMatchObject({ probeFailed: false, sizeText: '2.0KB', sizeBytes: 2048 })
    expect(q.getTasks()[0].meta).toMatchObject({ resolution: '720p', aspect_ratio: '9:16' })
    await expect(q.retryProbe('missing')).resolves.toBe(false)
  })
})

describe('fatal trace errors and cancellation', () => {
  it('积分不足 during tracing fails that task, cancels every other unfinished one, and toasts once within 5 s', async () => {
    let now = 1_000_000
    const shown: string[] = []
    const onFatalStop = createFatalStopNotifier((m) => shown.push(m), () => now)
    const a = setup(2, { onFatalStop })
    const b = setup(2, { onFatalStop })
    a.q.submit([{ shareUrl: '1' }, { shareUrl: '2' }, { shareUrl: '3' }])
    b.q.submit([{ shareUrl: '4' }])
    a.traces[0].reply.reject(new Error('积分不足，请充值'))
    await flush()
    expect(a.q.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
    expect(a.q.getTasks()[0]).toMatchObject({ failedPhase: 'trace', error: '积分不足，请充值' })
    expect(a.traces[1].args.signal.aborted).toBe(true)
    // the other in-flight trace answers late with the same error: nothing changes, no second toast
    a.traces[1].reply.reject(new Error('积分不足，请充值'))
    now += 4000
    b.traces[0].reply.reject(new Error('积分不足'))
    await flush()
    expect(shown).toEqual(['积分不足，请充值，已停止所有下载'])
    expect(a.q.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
    now += 1000
    onFatalStop('登录已过期')
    expect(shown).toEqual(['积分不足，请充值，已停止所有下载', '登录已过期，已停止所有下载'])
  })

  it.each([
    ['an expired sign-in (code 401)', new ApiError('unauthorized', '登录已过期', { code: 401 }), 'sessionExpired'],
    ['the expiry text from a plain error', new Error('登录已过期'), 'sessionExpired'],
    ['no points left', new ApiError('service', '积分不足：本次溯源需要 10 积分，当前剩余 0 积分', { code: 402 }), 'points'],
  ])('%s stops the queue, naming the kind and the task, before the rest is cancelled', async (_n, err, kind) => {
    const seen: [string, unknown, string[]][] = []
    const { q, traces } = setup(2, {
      onFatalStop: vi.fn((m: string, stop: unknown) => void seen.push([m, stop, q.getTasks().map((t) => t.status)])),
    })
    q.submit([{ shareUrl: '1' }, { shareUrl: '2' }, { shareUrl: '3' }])
    traces[0].reply.reject(err)
    await flush()
    const ids = q.getTasks().map((t) => t.id)
    expect(seen).toEqual([[err.message, { kind, taskId: ids[0] }, ['failed', 'tracing', 'pending']]])
    expect(q.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
  })

  it('other trace failures fail only their task and are not retried', async () => {
    const { q, traces, deps } = setup(2)
    q.submit([{ shareUrl: '1' }, { shareUrl: '2' }])
    traces[0].reply.reject(new Error('请求失败: HTTP 502'))
    await flush()
    expect(q.getTasks().map((t) => t.status)).toEqual(['failed', 'tracing'])
    expect(deps.onFatalStop).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(120_000)
    expect(traces).toHaveLength(2)
  })

  it('a late trace reply after cancel changes nothing', async () => {
    const { q, traces, downloads, last } = setup()
    const { settled } = q.submit([{ shareUrl: 's' }])
    q.cancel()
    await settled
    const before = last()
    traces[0].reply.resolve(traceReply())
    await flush()
    expect(q.getTasks()[0]).toMatchObject({ status: 'cancelled', downloadUrl: '', title: '' })
    expect(downloads).toHaveLength(0)
    expect(last()).toBe(before)
  })

  it('reports every trace answer to onTraced, a cancelled task included, and a throwing hook changes nothing', async () => {
    const seen: [unknown, string, string][] = []
    const onTraced = vi.fn((reply: { remaining_points?: number }, task: QueueTask) => {
      seen.push([reply.remaining_points, task.id, task.status])
      if (reply.remaining_points === 470) throw new Error('hook broke')
    })
    const { q, traces, downloads } = setup(3, { onTraced })
    q.submit([{ id: 'a', shareUrl: 's1' }, { id: 'b', shareUrl: 's2' }, { id: 'c', shareUrl: 's3' }])
    traces[0].reply.resolve(traceReply({ remaining_points: 490 }))
    await flush()
    // The user cancelled b while its trace ran; the charge still happened.
    q.cancel()
    traces[1].reply.resolve(traceReply({ remaining_points: 480 }))
    traces[2].reply.reject(new Error('溯源失败'))
    await flush()
    expect(seen).toEqual([
      [490, 'a', 'tracing'],
      [480, 'b', 'cancelled'],
    ])
    expect(downloads).toHaveLength(1)

    const again = setup(1, { onTraced })
    again.q.submit([{ id: 'd', shareUrl: 's4' }])
    again.traces[0].reply.resolve(traceReply({ remaining_points: 470 }))
    await flush()
    expect(again.q.getTasks()[0].status).toBe('downloading')
  })

  it('cancel clears back-off timers and asks the host to stop running transfers', async () => {
    const { q, downloads, deps } = setup(2)
    q.submit([{ directUrl: 'a', filename: 'a.mp4' }, { directUrl: 'b', filename: 'b.mp4' }, { directUrl: 'c', filename: 'c.mp4' }])
    await flush()
    downloads[0].reply.reject(new Error('IO|x'))
    await flush()
    expect(q.getTasks().map((t) => t.status)).toEqual(['backoff', 'downloading', 'downloading'])
    q.cancel()
    expect(q.getTasks().map((t) => t.status)).toEqual(['cancelled', 'cancelled', 'cancelled'])
    expect(vi.mocked(deps.cancelDownload).mock.calls.map((c) => c[0])).toEqual([q.getTasks()[1].id, q.getTasks()[2].id])
    expect(deps.clearTimeout).toHaveBeenCalledTimes(1)
    // the host's CANCELLED replies arrive afterwards and change nothing
    downloads[1].reply.reject(new Error('CANCELLED|x'))
    downloads[2].reply.resolve('/late.mp4')
    await vi.advanceTimersByTimeAsync(60_000)
    expect(q.getTasks().map((t) => t.status)).toEqual(['cancelled', 'cancelled', 'cancelled'])
    expect(downloads).toHaveLength(3)
  })

  it('destroy drops the progress subscription and resolves waiters', async () => {
    const { q, progressListeners } = setup()
    q.submit([{ shareUrl: 's' }])
    expect(progressListeners.size).toBe(1)
    const idle = q.waitIdle()
    q.destroy()
    await idle
    expect(progressListeners.size).toBe(0)
  })
})

describe('scheduling', () => {
  it('runs at most `concurrency` tasks, in list order', async () => {
    const { q, downloads } = setup(2)
    q.submit(['a', 'b', 'c', 'd'].map((x) => ({ directUrl: x, filename: x + '.mp4' })))
    await flush()
    expect(downloads.map((d) => d.args.URL)).toEqual(['a', 'b'])
    downloads[1].reply.resolve('/b')
    await flush()
    expect(downloads.map((d) => d.args.URL)).toEqual(['a', 'b', 'c'])
    expect(q.getTasks().map((t) => t.status)).toEqual(['downloading', 'success', 'downloading', 'pending'])
  })

  it('settled of a second submit waits for both batches', async () => {
    const { q, downloads } = setup(1)
    const first = q.submit([{ directUrl: 'a', filename: 'a.mp4' }])
    const second = q.submit([{ directUrl: 'b', filename: 'b.mp4' }])
    const done: string[] = []
    void first.settled.then(() => done.push('first'))
    void second.settled.then(() => done.push('second'))
    await flush()
    downloads[0].reply.resolve('/a')
    await flush()
    expect(q.getTasks().map((t) => t.status)).toEqual(['success', 'downloading'])
    expect(done).toEqual([])
    downloads[1].reply.resolve('/b')
    await flush()
    expect(done.sort()).toEqual(['first', 'second'])
  })

  it('a new submit drops finished tasks from the list', async () => {
    const { q, downloads } = setup()
    const { settled } = q.submit([{ directUrl: 'a', filename: 'a.mp4' }])
    await flush()
    downloads[0].reply.resolve('/a')
    await settled
    q.submit([{ directUrl: 'b', filename: 'b.mp4', id: 'mine' }])
    expect(q.getTasks().map((t) => t.id)).toEqual(['mine'])
  })

  it('ids and sequence numbers come from the queue serial and a page-wide counter', () => {
    const { q } = setup()
    const { tasks } = q.submit([{ directUrl: 'a' }, { directUrl: 'b' }])
    expect(tasks[0].id).toMatch(new RegExp(`^dl-q${q.serial}-${tasks[0].seq}$`))
    expect(tasks[1].seq).toBe(tasks[0].seq + 1)
  })
})

describe('progress', () => {
  it('only rises, and only while downloading', async () => {
    const { q, downloads, progressListeners } = setup()
    q.submit([{ directUrl: 'a', filename: 'a.mp4', id: 't1' }])
    await flush()
    const send = (progress: number) => [...progressListeners].forEach((l) => l({ taskID: 't1', progress }))
    send(40)
    send(30)
    expect(q.getTasks()[0].progress).toBe(40)
    send(55)
    expect(q.getTasks()[0].progress).toBe(55)
    downloads[0].reply.reject(new Error('IO|x'))
    await flush()
    send(90)
    expect(q.getTasks()[0]).toMatchObject({ status: 'backoff', progress: 0 })
    q.dispatchProgress({ taskID: 'other', progress: 10 })
    q.dispatchProgress(null)
  })
})

describe('changes reach the owner once per frame', () => {
  /** A queue whose frames are 16 ms timers, so the fake clock moves them on. */
  function framed(concurrency = 3, over: Partial<QueueDeps> = {}) {
    const frames = createFrameScheduler({
      requestAnimationFrame: (fn) => setTimeout(fn, 16),
      cancelAnimationFrame: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    })
    const f = fakeDeps({ frames, ...over })
    const seen: QueueTask[][] = []
    const q = createDownloadQueue(concurrency, (t) => seen.push(t), f.deps)
    const send = (taskID: string, progress: number) => [...f.progressListeners].forEach((l) => l({ taskID, progress }))
    return { ...f, q, seen, send, frame: () => vi.advanceTimersByTime(16), last: () => seen[seen.length - 1] }
  }
  const direct = (...ids: string[]) => ids.map((id) => ({ id, directUrl: 'https://d/' + id, filename: id + '.mp4' }))

  it('many changes inside one frame make one snapshot with the state at the frame; the queue itself stays current', async () => {
    const { q, seen, send, frame, last } = framed()
    q.submit(direct('a', 'b', 'c', 'd'))
    await flush()
    // Four tasks added and three started: nothing reached the owner yet, but the queue knows.
    expect(seen).toHaveLength(0)
    expect(q.getTasks().map((t) => t.status)).toEqual(['downloading', 'downloading', 'downloading', 'pending'])
    frame()
    expect(seen).toHaveLength(1)
    expect(last().map((t) => t.status)).toEqual(['downloading', 'downloading', 'downloading', 'pending'])

    for (const p of [10, 20, 30]) send('a', p)
    send('b', 50)
    expect(seen).toHaveLength(1)
    expect(q.getTasks()[0].progress).toBe(30)
    frame()
    expect(seen).toHaveLength(2)
    expect(last().map((t) => t.progress)).toEqual([30, 50, 0, 0])
    // Tasks that did not move keep their copy; the moved ones get a new one.
    expect(last()[2]).toBe(seen[0][2])
    expect(last()[3]).toBe(seen[0][3])
    expect(last()[0]).not.toBe(seen[0][0])
    expect(seen[0][0].progress).toBe(0)

    // A frame with no change hands nothing over; neither does a progress value that does not rise.
    frame()
    send('a', 25)
    frame()
    expect(seen).toHaveLength(2)
  })

  it('copies can not be written into, so one reader can not spoil what another sees', async () => {
    const { q, frame, last } = framed()
    q.submit([{ id: 'a', shareUrl: 's' }])
    frame()
    expect(() => {
      ;(last()[0] as { title: string }).title = 'x'
    }).toThrow(TypeError)
    expect(q.getTasks()[0].title).toBe('')
  })

  it('a task that ends inside a frame is shown ended; settled does not wait for the frame', async () => {
    const { q, downloads, seen, frame, last } = framed()
    const { settled } = q.submit(direct('a'))
    await flush()
    downloads[0].reply.resolve('/v/a.mp4')
    await settled
    expect(seen).toHaveLength(0)
    frame()
    expect(seen).toHaveLength(1)
    expect(last()[0]).toMatchObject({ status: 'success', path: '/v/a.mp4', progress: 100 })
  })

  it('back-off and its end are delivered in their frames', async () => {
    const { q, downloads, frame, last } = framed(1)
    q.submit(direct('a'))
    await flush()
    downloads[0].reply.reject(new Error('HTTP|503|busy'))
    await flush()
    frame()
    expect(last()[0]).toMatchObject({ status: 'backoff', errorStatus: 503 })
    await vi.advanceTimersByTimeAsync(3000)
    frame()
    expect(last()[0].status).toBe('downloading')
    downloads[1].reply.reject(new Error('HTTP|404|gone'))
    await flush()
    frame()
    expect(last()[0]).toMatchObject({ status: 'failed', errorStatus: 404 })
  })

  it('cancel shows at the next frame; destroy hands the cancellations over at once and the frame adds nothing', async () => {
    const { q, seen, frame, last } = framed()
    const { settled } = q.submit([{ id: 'a', shareUrl: 's1' }, { id: 'b', shareUrl: 's2' }])
    frame()
    q.cancel()
    await settled
    expect(q.getTasks().map((t) => t.status)).toEqual(['cancelled', 'cancelled'])
    expect(last().map((t) => t.status)).toEqual(['tracing', 'tracing'])
    frame()
    expect(last().map((t) => t.status)).toEqual(['cancelled', 'cancelled'])

    const other = framed()
    other.q.submit([{ id: 'c', shareUrl: 's3' }])
    other.q.destroy()
    expect(other.seen).toHaveLength(1)
    expect(other.last()[0].status).toBe('cancelled')
    other.frame()
    expect(other.seen).toHaveLength(1)
    expect(seen).toHaveLength(2)
  })

  it('flush hands over what waits at once, and the frame then adds nothing', async () => {
    const { q, seen, send, frame, last } = framed()
    q.submit(direct('a'))
    await flush()
    frame()
    send('a', 42)
    q.flush()
    expect(seen).toHaveLength(2)
    expect(last()[0].progress).toBe(42)
    frame()
    expect(seen).toHaveLength(2)
    q.flush()
    expect(seen).toHaveLength(2)
  })

  it("the completion hook's notify shows what the hook wrote, at the next frame", async () => {
    let later: () => void = () => {}
    const onDownloaded = vi.fn((task: QueueTask, notify: () => void) => {
      task.convert = 'processing'
      notify()
      later = () => {
        task.convert = 'success'
        notify()
      }
    })
    const { q, downloads, frame, last } = framed(3, { onDownloaded })
    q.submit(direct('a', 'b'))
    await flush()
    downloads[0].reply.resolve('/v/a.mp4')
    await flush()
    frame()
    const shown = last()
    expect(shown[0]).toMatchObject({ status: 'success', convert: 'processing' })
    later()
    frame()
    expect(last()[0].convert).toBe('success')
    expect(last()[1]).toBe(shown[1])
  })

  it('a probe that fills the size after the trace shows at the next frame', async () => {
    const { q, traces, frame, last } = framed(1, {
      probeVideoMeta: vi.fn(async () => ({ width: 1080, height: 1920, size: 2048 })),
      fetchAwemeID: vi.fn(async () => '7300000000000000009'),
    })
    q.submit([{ id: 'a', shareUrl: 's' }])
    frame()
    expect(last()[0].status).toBe('tracing')
    traces[0].reply.resolve(traceReply({ meta: { aweme_id: '' } }))
    await flush()
    frame()
    expect(last()[0]).toMatchObject({ status: 'downloading', sizeText: '2.0KB' })
    expect(last()[0].meta).toMatchObject({ aweme_id: '7300000000000000009', resolution: '1080p' })
  })
})
