import { describe, expect, it, vi } from 'vitest'
import { createHomeFlow, initialHomeState, type HomeDeps } from './homeFlow'
import { inertAutoConvert, idleConvertStatus } from '../download/autoConvert'
import { ApiError } from '../../api/errors'
import { DownloadFailure } from '../download/failure'
import { deferred, flush } from '../queue/testDeps'
import type { TraceReply } from '../../api/cloud'

const LINK = 'https://v.douyin.com/demoHD01/'
const reply = (over: Partial<TraceReply> = {}): TraceReply => ({
  title: '标题',
  source: { download_url: 'http://cdn/v.mp4', headers: { Referer: 'r' }, resolution: 'original', size_text: '2.0MB' },
  meta: { aweme_id: '1', resolution: '1080p', aspect_ratio: '9:16', cover: '/uploads/c.png' },
  deduct_points: 10,
  remaining_points: 490,
  ...over,
})

function setup(over: Partial<HomeDeps> = {}) {
  const state = initialHomeState()
  let points = 500
  const toasts: [string, string][] = []
  const deps = {
    state,
    trace: vi.fn(async () => reply()),
    enrich: vi.fn(async (r: TraceReply) => ({ ...r, meta: r.meta ?? {}, source: r.source ?? {} })),
    currentPoints: () => points,
    setPoints: vi.fn((n: number) => void (points = n)),
    userInfo: vi.fn(async () => ({ total_points: 321 })),
    goLogin: vi.fn(),
    buildFilename: vi.fn(() => 'name.mp4'),
    downloadVideo: vi.fn(async () => '/videos/name.mp4' as string | null),
    toast: (m: string, t: string) => void toasts.push([m, t]),
    autoConvert: inertAutoConvert,
    convertStatus: idleConvertStatus(),
    nextId: (() => {
      let i = 0
      return () => ++i
    })(),
    ...over,
  } satisfies HomeDeps
  return { state, deps, toasts, flow: createHomeFlow(deps), points: () => points }
}

describe('tracing from the home page', () => {
  it('traces, enriches with the link, updates the points and records it', async () => {
    const { state, deps, flow, points } = setup()
    await flow.trace('  ' + LINK + ' ')
    expect(deps.trace).toHaveBeenCalledWith(LINK)
    expect(deps.enrich).toHaveBeenCalledWith(expect.anything(), LINK)
    expect(state).toMatchObject({ status: 'success', message: '溯源成功，本次扣 10 分，剩余积分: 490' })
    expect(points()).toBe(490)
    expect(deps.userInfo).not.toHaveBeenCalled()
    expect(state.recent).toEqual([
      expect.objectContaining({ url: LINK, title: '标题', cover: '/uploads/c.png', resolution: '1080p', sizeText: '2.0MB' }),
    ])
  })

  it('a reply without remaining_points asks the user info once', async () => {
    const { state, deps, flow } = setup({ trace: vi.fn(async () => reply({ remaining_points: undefined, deduct_points: 0 })) })
    await flow.trace(LINK)
    expect(deps.userInfo).toHaveBeenCalledTimes(1)
    expect(state.message).toBe('溯源成功，本次未扣分，剩余积分: 321')
  })

  it.each([['https://www.example.com/v/1'], ['v.douyin.com/abc']])('%s is refused before anything is sent', async (text) => {
    const { state, deps, flow } = setup()
    await flow.trace(text)
    expect(deps.trace).not.toHaveBeenCalled()
    expect(state).toMatchObject({ status: 'error', message: '请输入有效的抖音分享链接' })
  })

  it('ignores empty text, and a second press while one trace runs', async () => {
    const pending = deferred<TraceReply>()
    const { state, deps, flow } = setup({ trace: vi.fn(() => pending.promise) })
    await flow.trace('   ')
    expect(state.status).toBe('')
    const first = flow.trace(LINK)
    expect(state).toMatchObject({ status: 'loading', message: '正在解析视频信息…', result: null })
    await flow.trace(LINK)
    expect(deps.trace).toHaveBeenCalledTimes(1)
    pending.resolve(reply())
    await first
    expect(state.status).toBe('success')
  })

  it.each([
    ['lack of points offers recharge', new ApiError('service', '积分不足：本次溯源需要 10 积分，当前剩余 0 积分'), true, false],
    ['an expired sign-in goes to /login', new ApiError('unauthorized', '登录已过期'), false, true],
    ['another failure stays on the status line', new ApiError('service', '无效的分享链接：x'), false, false],
  ])('%s', async (_n, err, recharge, login) => {
    const { state, deps, flow } = setup({ trace: vi.fn(async () => Promise.reject(err)) })
    await flow.trace(LINK)
    expect(state).toMatchObject({ status: 'error', message: err.message, needRecharge: recharge, result: null })
    expect(deps.goLogin).toHaveBeenCalledTimes(login ? 1 : 0)
    expect(state.recent).toEqual([])
  })

  it('a sixth trace pushes the oldest record out; "重新溯源" puts the link back and charges again', async () => {
    const { state, deps, flow } = setup()
    for (let i = 1; i <= 6; i++) await flow.trace(`${LINK}?n=${i}`)
    expect(state.recent.map((r) => r.url)).toEqual([6, 5, 4, 3, 2].map((i) => `${LINK}?n=${i}`))
    state.text = ''
    await flow.retrace(state.recent[4])
    expect(state.text).toBe(`${LINK}?n=2`)
    expect(deps.trace).toHaveBeenCalledTimes(7)
    expect(state.recent[0].url).toBe(`${LINK}?n=2`)
  })
})

describe('downloading from the home page', () => {
  it('names the file from the result and downloads with its headers, showing whole-percent progress', async () => {
    const dl = deferred<string | null>()
    let report: ((p: number) => void) | undefined
    let started: (() => void) | undefined
    const { state, deps, flow } = setup({
      downloadVideo: vi.fn((_i, o) => {
        report = o.onProgress
        started = o.onStart
        return dl.promise
      }),
    })
    await flow.trace(LINK)
    const running = flow.download(state.result!)
    await flush()
    expect(deps.buildFilename).toHaveBeenCalledWith({ title: '标题', meta: state.result!.meta, source: state.result!.source })
    expect(deps.downloadVideo).toHaveBeenCalledWith({ url: 'http://cdn/v.mp4', filename: 'name.mp4', headers: { Referer: 'r' } }, expect.anything())
    // While the folder prompt may still be open the card shows no progress bar.
    expect(state).toMatchObject({ downloading: true, transferring: false })
    started!()
    expect(state.transferring).toBe(true)
    report!(37.9)
    expect(state.progress).toBe(37)
    await flow.download(state.result!) // ignored while one runs
    expect(deps.downloadVideo).toHaveBeenCalledTimes(1)
    dl.resolve('/videos/name.mp4')
    await running
    expect(state).toMatchObject({ downloading: false, transferring: false, progress: 0 })
  })

  it('a failure becomes an error toast with its text', async () => {
    const { state, toasts, flow } = setup({
      downloadVideo: vi.fn(async () => Promise.reject(new DownloadFailure('下载失败：[HTTP 403] 下载地址已过期', 'HTTP', 403))),
    })
    await flow.trace(LINK)
    await flow.download(state.result!)
    expect(toasts).toEqual([['下载失败：[HTTP 403] 下载地址已过期', 'error']])
    expect(state.downloading).toBe(false)
  })

  it('a result without an address downloads nothing', async () => {
    const { deps, flow } = setup()
    await flow.download({ title: 'x', source: {} })
    expect(deps.downloadVideo).not.toHaveBeenCalled()
  })

  it('with auto-convert on, a missing toolchain stops before the download', async () => {
    const { deps, toasts, flow } = setup({
      autoConvert: { ...inertAutoConvert, enabled: () => true, ensureRuntime: async () => false },
    })
    await flow.download(reply())
    expect(deps.downloadVideo).not.toHaveBeenCalled()
    expect(toasts).toEqual([['请先下载音视频处理插件', 'info']])
  })

  it('with auto-convert on, the conversion waits for the download and returns to idle when it fails', async () => {
    const convertStatus = idleConvertStatus()
    const dl = deferred<string | null>()
    const { flow } = setup({
      autoConvert: { ...inertAutoConvert, enabled: () => true },
      convertStatus,
      downloadVideo: vi.fn(() => dl.promise),
    })
    const running = flow.download(reply())
    await flush()
    expect(convertStatus).toMatchObject({ status: 'waiting', filename: 'name.mp4' })
    dl.reject(new Error('下载失败：[IO] reset'))
    await running
    expect(convertStatus.status).toBe('idle')
  })
})

describe('the end of a session', () => {
  it('empties the link, the result, the status line and the session records', async () => {
    const { state, flow } = setup()
    await flow.trace(LINK)
    state.text = 'typed but not traced'
    expect(state.recent).toHaveLength(1)
    flow.reset()
    expect(state).toEqual(initialHomeState())
  })

  it('a trace that answers after the session ended leaves the next session alone', async () => {
    for (const outcome of ['answer', 'failure'] as const) {
      const answer = deferred<TraceReply>()
      const { state, deps, flow } = setup({ trace: vi.fn(() => answer.promise) })
      const running = flow.trace(LINK)
      await flush()
      expect(state.status).toBe('loading')
      flow.reset()
      if (outcome === 'answer') answer.resolve(reply())
      else answer.reject(new ApiError('unauthorized', '登录已过期'))
      await running
      expect(state, outcome).toEqual(initialHomeState())
      expect(deps.setPoints, outcome).not.toHaveBeenCalled()
      expect(deps.goLogin, outcome).not.toHaveBeenCalled()
    }
  })

  it('a download under way keeps its flag, so no second one starts beside it', async () => {
    const dl = deferred<string | null>()
    const { state, deps, flow } = setup({
      downloadVideo: vi.fn((_i, o) => {
        o.onStart?.()
        return dl.promise
      }),
    })
    await flow.trace(LINK)
    const running = flow.download(state.result!)
    await flush()
    flow.reset()
    expect(state).toMatchObject({ result: null, recent: [], downloading: true, transferring: true })
    await flow.download(reply())
    expect(deps.downloadVideo).toHaveBeenCalledTimes(1)
    dl.resolve('/videos/name.mp4')
    await running
    expect(state).toEqual(initialHomeState())
  })
})
