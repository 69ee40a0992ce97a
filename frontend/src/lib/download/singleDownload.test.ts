import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createDownloadQueue } from '../queue/downloadQueue'
import { deferred, fakeDeps, flush } from '../queue/testDeps'
import { createSingleDownload, idleSingleDownload, POLL_MS, type SingleDownloadDeps } from './singleDownload'
import { DownloadFailure } from './failure'
import type { AutoConvertHooks, ConvertOutcome } from './autoConvert'

function setup(over: Partial<SingleDownloadDeps> = {}) {
  const q = fakeDeps()
  const state = idleSingleDownload()
  const toasts: [string, string][] = []
  const createQueue = vi.fn(() => createDownloadQueue(1, null, q.deps))
  const single = createSingleDownload({
    state,
    createQueue,
    ensureSavePath: async () => '/videos',
    toast: (m, t) => void toasts.push([m, t]),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    log: () => {},
    ...over,
  })
  return { q, state, toasts, single, createQueue }
}

const input = { url: 'http://cdn/v.mp4', filename: '标题.mp4', headers: { Referer: 'r' } }

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('downloadVideo', () => {
  it('submits one direct task to the save folder, samples progress every 200 ms, and returns the saved path', async () => {
    const { q, state, toasts, single } = setup()
    const seen: number[] = []
    const done = single.downloadVideo(input, { onProgress: (p) => seen.push(p) })
    await flush()
    expect(state).toMatchObject({ active: true, phase: 'downloading', filename: '标题.mp4', progress: 0, message: '下载中' })
    expect(q.downloads).toHaveLength(1)
    expect(q.downloads[0].args).toMatchObject({ URL: 'http://cdn/v.mp4', Filename: '标题.mp4', Headers: { Referer: 'r' }, SaveDir: '/videos' })

    q.progressListeners.forEach((l) => l({ taskID: q.downloads[0].args.TaskID, progress: 42.7 }))
    expect(state.progress).toBe(0) // only the 200 ms sample reads it
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(state.progress).toBe(42)
    expect(seen).toEqual([42.7])

    q.downloads[0].reply.resolve('/videos/标题.mp4')
    await expect(done).resolves.toBe('/videos/标题.mp4')
    expect(toasts).toEqual([['下载成功', 'success']])
    expect(state).toMatchObject({ active: false, phase: 'downloading', convertId: '', progress: 100 })
    expect(vi.getTimerCount()).toBe(0)
  })

  it('tells the page when the transfer starts, after the folder prompt, and not at all when the prompt is cancelled', async () => {
    const folder = deferred<string>()
    const { q, single } = setup({ ensureSavePath: () => folder.promise })
    const onStart = vi.fn()
    const done = single.downloadVideo(input, { onStart })
    await flush()
    expect(onStart).not.toHaveBeenCalled()
    folder.resolve('/videos')
    await flush()
    expect(onStart).toHaveBeenCalledTimes(1)
    expect(q.downloads).toHaveLength(1)
    q.downloads[0].reply.resolve('/videos/标题.mp4')
    await done

    const cancelled = setup({ ensureSavePath: async () => '' })
    const never = vi.fn()
    await expect(cancelled.single.downloadVideo(input, { onStart: never })).resolves.toBeNull()
    expect(never).not.toHaveBeenCalled()
  })

  it.each([
    ['HTTP|403|下载地址已过期', '下载失败：[HTTP 403] 下载地址已过期', 403],
    ['HTTP|404|', '下载失败：[HTTP 404] 未知错误', 404],
    ['FS|目标目录不可写', '下载失败：[FS] 目标目录不可写', undefined],
  ])('a failure %s reads %s', async (hostError, text, httpStatus) => {
    const { q, state, toasts, single } = setup()
    const done = single.downloadVideo(input)
    await flush()
    q.downloads[0].reply.reject(new Error(hostError))
    const err = await done.catch((e) => e)
    expect(err).toBeInstanceOf(DownloadFailure)
    expect(err.message).toBe(text)
    expect(err.httpStatus).toBe(httpStatus)
    expect(toasts.filter(([m]) => m === '下载成功')).toEqual([])
    expect(state.active).toBe(false)
  })

  it('a retryable failure shows "等待重试" while backing off; cancelling then toasts "下载已取消" and saves nothing', async () => {
    const { q, state, toasts, single } = setup()
    const done = single.downloadVideo(input)
    await flush()
    q.downloads[0].reply.reject(new Error('IO|connection reset'))
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(state.message).toBe('等待重试')
    single.cancelSingleDownload()
    await expect(done).resolves.toBeNull()
    expect(toasts).toEqual([['下载已取消', 'info']])
    expect(state.active).toBe(false)
  })

  it('does nothing while one runs, without an address, or when the folder dialog is cancelled', async () => {
    const { q, single } = setup()
    const first = single.downloadVideo(input)
    await flush()
    await expect(single.downloadVideo({ ...input, filename: 'b.mp4' })).resolves.toBeNull()
    expect(q.downloads).toHaveLength(1)
    q.downloads[0].reply.resolve('/videos/a.mp4')
    await first

    await expect(single.downloadVideo({ ...input, url: '' })).resolves.toBeNull()
    const noDir = setup({ ensureSavePath: async () => '' })
    await expect(noDir.single.downloadVideo(input)).resolves.toBeNull()
    expect(noDir.createQueue).not.toHaveBeenCalled()
    expect(noDir.state.active).toBe(false)
  })

  it('uses one queue for every download of the page', async () => {
    const { q, single, createQueue } = setup()
    for (const name of ['a.mp4', 'b.mp4']) {
      const p = single.downloadVideo({ ...input, filename: name })
      await flush()
      q.downloads[q.downloads.length - 1].reply.resolve('/videos/' + name)
      await p
    }
    expect(createQueue).toHaveBeenCalledTimes(1)
  })

  describe('with auto-convert on', () => {
    function auto(outcome: ReturnType<typeof deferred<ConvertOutcome>>) {
      return {
        enabled: () => true,
        ensureRuntime: async () => true,
        run: vi.fn(() => outcome.promise),
        cancel: vi.fn(async () => {}),
      } satisfies AutoConvertHooks
    }

    it.each([
      ['success', true],
      ['skipped', true],
      ['failed', false],
      ['cancelled', false],
    ] as const)('a conversion ending %s toasts "下载成功": %s', async (outcome, toasted) => {
      const conv = deferred<ConvertOutcome>()
      const hooks = auto(conv)
      const { q, state, toasts, single } = setup({ autoConvert: hooks })
      const done = single.downloadVideo(input)
      await flush()
      const id = q.downloads[0].args.TaskID
      q.downloads[0].reply.resolve('/videos/标题.mp4')
      await flush()
      expect(hooks.run).toHaveBeenCalledWith(expect.objectContaining({ id, path: '/videos/标题.mp4' }), expect.any(Function), { silentSuccess: true })
      expect(state).toMatchObject({ phase: 'converting', message: '视频转换中...', convertId: id + '-convert', progress: 100 })

      // The dialog's cancel stops the conversion, not the (finished) transfer.
      await single.cancelActive()
      expect(hooks.cancel).toHaveBeenCalledWith(id + '-convert')

      conv.resolve(outcome)
      await expect(done).resolves.toBe('/videos/标题.mp4')
      expect(toasts.some(([m]) => m === '下载成功')).toBe(toasted)
      expect(state).toMatchObject({ active: false, phase: 'downloading', convertId: '' })
    })

    it('a caller passing onDownloaded null gets no conversion', async () => {
      const hooks = auto(deferred<ConvertOutcome>())
      const { q, single } = setup({ autoConvert: hooks })
      const done = single.downloadVideo(input, { onDownloaded: null })
      await flush()
      q.downloads[0].reply.resolve('/videos/x.mp4')
      await expect(done).resolves.toBe('/videos/x.mp4')
      expect(hooks.run).not.toHaveBeenCalled()
      expect(q.deps.onDownloaded).not.toHaveBeenCalled()
    })
  })

  it('while auto-convert is off the queue keeps its own completion hook', async () => {
    const { q, single } = setup()
    const done = single.downloadVideo(input)
    await flush()
    q.downloads[0].reply.resolve('/videos/x.mp4')
    await done
    expect(q.deps.onDownloaded).toHaveBeenCalledTimes(1)
  })
})
