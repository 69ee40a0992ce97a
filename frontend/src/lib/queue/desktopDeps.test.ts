import { describe, expect, it, vi } from 'vitest'
import { createDesktopQueueDeps, SNAPSHOT_GAP_MS } from './desktopDeps'
import { createDownloadQueue } from './downloadQueue'
import { createCallLocal, type CallLocal } from '../../api/local'
import { FakeNetwork, json } from '../../test/harness'

function setup(hasHost = true) {
  const net = new FakeNetwork()
  const subscribeEvent = vi.fn((_n: string, _h: (v: unknown) => void) => () => {})
  const showError = vi.fn()
  const deps = createDesktopQueueDeps({
    callLocal: createCallLocal({ fetch: net.fetch, getToken: () => 'tok' }),
    cloud: { trace: vi.fn(async () => ({})) },
    getSaveDir: () => '/s',
    getChunks: () => 6,
    showError,
    subscribeEvent,
    hasHost: () => hasHost,
    now: () => 0,
  })
  const body = (i: number) => JSON.parse(net.requests[i].body!)
  return { net, deps, subscribeEvent, showError, body }
}

describe('desktop queue dependencies', () => {
  it('download sends the request fields and the chunk count', async () => {
    const { net, deps, body } = setup()
    net.on('POST', '/local/Download', json({ ok: true, data: '/s/a.mp4' }))
    await expect(deps.download({ TaskID: 't', URL: 'u', Filename: 'a.mp4', Headers: null, SaveDir: '/s' })).resolves.toBe('/s/a.mp4')
    expect(body(0)).toEqual({ TaskID: 't', URL: 'u', Filename: 'a.mp4', Headers: null, SaveDir: '/s', Chunks: 6 })
  })

  it('download failures carry the host text unchanged', async () => {
    const { net, deps } = setup()
    net.on('POST', '/local/Download', json({ ok: false, error: 'HTTP|403|Forbidden' }))
    await expect(deps.download({ TaskID: 't', URL: 'u', Filename: 'a', Headers: null, SaveDir: '' })).rejects.toThrow('HTTP|403|Forbidden')
  })

  it.each([
    ['dimensions and size', { width: 720, height: 1280, size: 9 }, { width: 720, height: 1280, size: 9 }],
    ['size only', { width: 0, height: 0, size: 9 }, { width: 0, height: 0, size: 9 }],
    ['all zero', { width: 0, height: 0, size: 0 }, null],
  ])('probe with %s', async (_n, data, out) => {
    const { net, deps, body } = setup()
    net.on('POST', '/local/ProbeVideoMeta', json({ ok: true, data }))
    await expect(deps.probeVideoMeta('u', { R: '1' })).resolves.toEqual(out)
    expect(body(0)).toEqual({ url: 'u', headers: { R: '1' } })
  })

  it('probe and aweme id failures become null and empty', async () => {
    const { net, deps, body } = setup()
    net.on('POST', '/local/ProbeVideoMeta', () => Promise.reject(new TypeError('Failed to fetch')))
    net.on('POST', '/local/FetchAwemeID', json({ ok: false, error: 'x' }))
    await expect(deps.probeVideoMeta('u', null)).resolves.toBeNull()
    await expect(deps.fetchAwemeID('https://v.douyin.com/x')).resolves.toBe('')
    expect(body(1)).toEqual({ share_url: 'https://v.douyin.com/x' })
  })

  it('a batch line with words around the link: traced as pasted, its id looked up from the address alone', async () => {
    const net = new FakeNetwork()
    const line = '大文件（需补全作品 ID）：http://127.0.0.1:9/v.douyin.com/demoBig03/ 复制此链接，打开Douyin搜索'
    const trace = vi.fn(async () => ({
      title: '大文件',
      source: { download_url: 'https://d/big.mp4', size_text: '9.0MB' },
      meta: { aweme_id: '', width: 540, height: 960, resolution: '540P', aspect_ratio: '9:16' },
    }))
    net.always('POST', '/local/ProbeVideoMeta', json({ ok: true, data: { width: 540, height: 960, size: 9437184 } }))
    net.on('POST', '/local/FetchAwemeID', json({ ok: true, data: '7301000000000000003' }))
    net.on('POST', '/local/Download', json({ ok: true, data: '/s/big.mp4' }))
    const deps = createDesktopQueueDeps({
      callLocal: createCallLocal({ fetch: net.fetch, getToken: () => 'tok' }),
      cloud: { trace },
      getSaveDir: () => '/s',
      getChunks: () => 1,
      showError: vi.fn(),
      subscribeEvent: vi.fn(),
      hasHost: () => false,
    })
    const q = createDownloadQueue(1, null, { ...deps, buildFilename: () => 'big.mp4' })
    const { settled } = q.submit([{ shareUrl: line }])
    await settled
    expect(trace.mock.calls.map((c) => (c as unknown[])[0])).toEqual([line])
    const lookUps = net.requests.filter((r) => r.path === '/local/FetchAwemeID').map((r) => JSON.parse(r.body!))
    expect(lookUps).toEqual([{ share_url: 'http://127.0.0.1:9/v.douyin.com/demoBig03/' }])
    expect(q.getTasks().map((t) => [t.status, t.meta?.aweme_id])).toEqual([['success', '7301000000000000003']])
  })

  it('traces through the cloud call as background work, with the task signal', async () => {
    const trace = vi.fn(async () => ({ title: 't' }))
    const deps = createDesktopQueueDeps({
      callLocal: vi.fn(),
      cloud: { trace },
      getSaveDir: () => '',
      getChunks: () => 1,
      showError: vi.fn(),
      subscribeEvent: vi.fn(),
      hasHost: () => false,
    })
    const signal = new AbortController().signal
    await expect(deps.trace('https://v.douyin.com/x/', signal)).resolves.toEqual({ title: 't' })
    expect(trace).toHaveBeenCalledWith('https://v.douyin.com/x/', { signal, background: true })
  })

  it('cancel and commit use the snake_case keys', async () => {
    const { net, deps, body } = setup()
    net.on('POST', '/local/CancelDownloadByID', json({ ok: true, data: null }))
    net.on('POST', '/local/CommitDownloadOnly', json({ ok: true, data: '/s/f (1).mp4' }))
    await deps.cancelDownload('t9')
    await expect(deps.commitDownload!({ TmpPath: '/tmp/x', Filename: 'f.mp4' })).resolves.toBe('/s/f (1).mp4')
    expect([body(0), body(1)]).toEqual([{ task_id: 't9' }, { tmp_path: '/tmp/x', filename: 'f.mp4' }])
  })

  it('progress listeners share one event subscription', () => {
    const { deps, subscribeEvent } = setup()
    const a = vi.fn()
    const b = vi.fn()
    const offA = deps.subscribeProgress(a)
    deps.subscribeProgress(b)
    expect(subscribeEvent).toHaveBeenCalledTimes(1)
    expect(subscribeEvent.mock.calls[0][0]).toBe('dl:progress')
    const fan = subscribeEvent.mock.calls[0][1]
    fan({ taskID: 'x', progress: 1 })
    offA()
    fan({ taskID: 'x', progress: 2 })
    expect(a).toHaveBeenCalledTimes(1)
    expect(b).toHaveBeenCalledTimes(2)
  })

  it('without the host globals nothing subscribes', () => {
    const { deps, subscribeEvent } = setup(false)
    deps.subscribeProgress(() => {})
    expect(subscribeEvent).not.toHaveBeenCalled()
  })

  it('a fatal stop toasts the stop message as an error', () => {
    const { deps, showError } = setup()
    deps.onFatalStop('磁盘空间不足', { kind: 'storage', taskId: 'a' })
    deps.onFatalStop('磁盘空间不足', { kind: 'storage', taskId: 'b' })
    expect(showError.mock.calls).toEqual([['磁盘空间不足，已停止所有下载']])
  })

  it('a queue on the desktop set hands its owner one snapshot per page frame', async () => {
    const frames: (() => void)[] = []
    const net = new FakeNetwork()
    net.on('POST', '/local/Download', json({ ok: true, data: '/s/a.mp4' }), 2)
    const deps = createDesktopQueueDeps({
      callLocal: createCallLocal({ fetch: net.fetch, getToken: () => 'tok' }),
      cloud: { trace: vi.fn(async () => ({})) },
      getSaveDir: () => '/s',
      getChunks: () => 1,
      showError: vi.fn(),
      subscribeEvent: vi.fn(),
      hasHost: () => false,
      frameClock: {
        requestAnimationFrame: (fn) => frames.push(fn),
        cancelAnimationFrame: () => {},
        setTimeout: () => 0,
        clearTimeout: () => {},
      },
    })
    const frame = () => frames.splice(0).forEach((fn) => fn())
    const seen: string[][] = []
    const q = createDownloadQueue(2, (tasks) => seen.push(tasks.map((t) => t.status)), deps)
    const { settled } = q.submit([
      { directUrl: 'https://d/a', filename: 'a.mp4' },
      { directUrl: 'https://d/b', filename: 'b.mp4' },
    ])
    expect(seen).toEqual([])
    frame()
    expect(seen).toEqual([['downloading', 'downloading']])
    await settled
    expect(seen).toHaveLength(1)
    frame()
    expect(seen).toEqual([
      ['downloading', 'downloading'],
      ['success', 'success'],
    ])
  })

  it('a stream of progress on the desktop set reaches the owner a few times a second, the last value included', async () => {
    vi.useFakeTimers()
    try {
      const deps = createDesktopQueueDeps({
        callLocal: vi.fn(() => new Promise<never>(() => {})) as unknown as CallLocal,
        cloud: { trace: vi.fn(async () => ({})) },
        getSaveDir: () => '/s',
        getChunks: () => 1,
        showError: vi.fn(),
        subscribeEvent: vi.fn(),
        hasHost: () => false,
        frameClock: {
          requestAnimationFrame: (fn) => setTimeout(fn, 16),
          cancelAnimationFrame: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
          setTimeout: (fn, ms) => setTimeout(fn, ms),
          clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
          now: () => Date.now(),
        },
      })
      const seen: number[] = []
      const q = createDownloadQueue(1, (tasks) => seen.push(tasks[0].progress), deps)
      q.submit([{ id: 'a', directUrl: 'https://d/a', filename: 'a.mp4' }])
      for (let p = 1; p <= 100; p++) {
        q.dispatchProgress({ taskID: 'a', progress: p })
        vi.advanceTimersByTime(10)
      }
      vi.advanceTimersByTime(1000)
      // 100 changes over a second: one snapshot per gap at most, and the last one shows 100.
      expect(seen.length).toBeLessThanOrEqual(1000 / SNAPSHOT_GAP_MS + 2)
      expect(seen.length).toBeGreaterThan(3)
      expect(seen[seen.length - 1]).toBe(100)
    } finally {
      vi.useRealTimers()
    }
  })
})
