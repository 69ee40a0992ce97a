import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiError } from '../../api/errors'
import type { TraceReply } from '../../api/cloud'
import { createSingleDownload, idleSingleDownload, type DownloadVideoInput, type DownloadVideoOptions } from '../download/singleDownload'
import { createDownloadQueue } from '../queue/downloadQueue'
import { deferred, fakeDeps, flush } from '../queue/testDeps'
import { defaultFilenameConfig } from '../filename/config'
import { buildFilenameWith } from '../filename/build'
import { createTracesFlow, initialTracesState, phaseText, PAGE_SIZE, type TracesDeps } from './historyFlow'
import { deductCell, parseVideoInfo, recordMetaAndSource, retraceConfirmText, needsProbe, infoOf } from './records'

const ADDR = 'http://cdn/stored.mp4'
const LINK = 'https://v.douyin.com/demoWide2/'
const fullInfo = { aweme_id: '7301', author_nickname: '作者', resolution: '720p', aspect_ratio: '16:9', width: 1280, height: 720, quality_note: '720p', size_bytes: 2048 }
const record = (over: Record<string, unknown> = {}) => ({
  id: 7,
  title: '城市夜景',
  source_url: LINK,
  source_download_url: ADDR,
  deduct_points: 10,
  created_at: '2025-03-07T01:05:00Z',
  video_info: JSON.stringify(fullInfo),
  ...over,
})
const freshReply = (over: Partial<TraceReply> = {}): TraceReply => ({
  title: '新标题',
  source: { download_url: 'http://cdn/fresh.mp4', headers: { Referer: 'r' }, resolution: '720p', size_text: '2.0KB', size_bytes: 2048 },
  meta: { aweme_id: '7301', author_nickname: '作者', resolution: '720p', aspect_ratio: '16:9', width: 1280, height: 720 },
  remaining_points: 480,
  ...over,
})

/**
 * The flow over the real single download and queue, with the host's Download scripted, so the
 * queue's own back-off, failure and cancel rules decide the outcomes.
 */
function setup(over: Partial<TracesDeps> = {}) {
  const q = fakeDeps()
  const singleState = idleSingleDownload()
  const single = createSingleDownload({
    state: singleState,
    createQueue: () => createDownloadQueue(1, null, q.deps),
    ensureSavePath: async () => '/videos',
    toast: () => {},
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  })
  const state = initialTracesState()
  const toasts: [string, string][] = []
  const deps = {
    state,
    traceRecords: vi.fn(async (_page: number, _size: number): Promise<any> => ({ list: [record()], total: 1 })),
    trace: vi.fn(async () => freshReply()),
    enrich: vi.fn(async (r: TraceReply) => ({ ...r, meta: r.meta ?? {}, source: r.source ?? {} })),
    probeVideoMeta: vi.fn(async () => ({ width: 1280, height: 720, size: 4096 })),
    fetchAwemeID: vi.fn(async () => '9999'),
    buildFilename: (input: Parameters<TracesDeps['buildFilename']>[0]) => buildFilenameWith(input, defaultFilenameConfig()),
    downloadVideo: vi.fn((input: DownloadVideoInput, opts: DownloadVideoOptions) => single.downloadVideo(input, opts)),
    setPoints: vi.fn(),
    toast: vi.fn((m: string, t: string) => void toasts.push([m, t])),
    goLogin: vi.fn(),
    goRecharge: vi.fn(),
  } satisfies TracesDeps
  Object.assign(deps, over)
  const flow = createTracesFlow(deps)
  return { q, single, singleState, state, deps, flow, toasts }
}

const closed = { dialogOpen: false, retraceConfirmOpen: false, running: false, current: null, currentId: null }

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('stored records', () => {
  it('reads video_info as JSON text or an object, and anything else as nothing', () => {
    const cases: [unknown, Record<string, unknown> | null][] = [
      [JSON.stringify({ width: 1 }), { width: 1 }],
      [{ width: 1 }, { width: 1 }],
      ['not json {', null],
      ['"text"', null],
      ['[1,2]', null],
      [[1, 2], null],
      [42, null],
      [null, null],
      [undefined, null],
      ['', null],
    ]
    for (const [value, want] of cases) expect(parseVideoInfo(value), JSON.stringify(value)).toEqual(want)
  })

  it('takes meta and source from the record, and probes only when a label is missing', () => {
    const full = recordMetaAndSource(record())
    expect(full.meta).toEqual({ aweme_id: '7301', author_nickname: '作者', resolution: '720p', aspect_ratio: '16:9', width: 1280, height: 720 })
    expect(full.source).toEqual({ download_url: ADDR, resolution: '720p', size_bytes: 2048 })
    expect(needsProbe(full.meta)).toBe(false)

    const cases: [unknown, boolean][] = [
      [JSON.stringify({ ...fullInfo, resolution: '' }), true],
      [{ ...fullInfo, aspect_ratio: undefined }, true],
      [{ ...fullInfo, width: 0, height: 0 }, false], // dimensions alone do not call for a probe
      ['garbage', true],
      [{ resolution: 5, aspect_ratio: '9:16' }, false],
    ]
    for (const [info, probe] of cases) expect(needsProbe(recordMetaAndSource(record({ video_info: info })).meta), JSON.stringify(info)).toBe(probe)
    expect(recordMetaAndSource(record({ video_info: { size_bytes: 'x', quality_note: 3 }, source_download_url: null })).source).toEqual({
      download_url: '',
      resolution: '3',
      size_bytes: 0,
    })
  })

  it('shows "-" for what is unknown and the size as its label', () => {
    expect(infoOf('', {}, {})).toEqual({ title: '-', author: '-', aweme_id: '-', size_text: '-', aspect_ratio: '-', resolution: '-' })
    expect(infoOf('t', { author_nickname: 'a', aweme_id: '1', aspect_ratio: '9:16', resolution: '1080p' }, { size_bytes: 1536 })).toEqual({
      title: 't',
      author: 'a',
      aweme_id: '1',
      size_text: '1.5KB',
      aspect_ratio: '9:16',
      resolution: '1080p',
    })
  })

  it('asks before a re-trace with the title, or "该视频" without one', () => {
    expect(retraceConfirmText('城市夜景')).toBe('「城市夜景」的下载地址已过期，无法直接下载。是否重新溯源？将按当前费率再次扣减积分。')
    expect(retraceConfirmText('')).toBe('「该视频」的下载地址已过期，无法直接下载。是否重新溯源？将按当前费率再次扣减积分。')
  })

  it('colours a charge red and nothing charged green', () => {
    expect([10, 0, undefined, null, 'x', '5'].map(deductCell)).toEqual([
      { text: '10', charged: true },
      { text: '0', charged: false },
      { text: '0', charged: false },
      { text: '0', charged: false },
      { text: '0', charged: false },
      { text: '5', charged: true },
    ])
  })

  it('reads the phase line, with "等待重试" while the download backs off', () => {
    expect(phaseText('tracing', '')).toBe('溯源中...')
    expect(phaseText('downloading', '下载中')).toBe('下载中...')
    expect(phaseText('downloading', '等待重试')).toBe('等待重试')
    expect(phaseText('failed', '等待重试')).toBe('')
  })
})

describe('loading the list', () => {
  it('shows only the later page when two loads answer out of order', async () => {
    const answers = [deferred<any>(), deferred<any>()]
    let n = 0
    const { flow, state, deps } = setup({ traceRecords: vi.fn(() => answers[n++].promise) })
    void flow.load()
    const second = flow.setPage(2)
    expect(deps.traceRecords.mock.calls).toEqual([
      [1, PAGE_SIZE],
      [2, PAGE_SIZE],
    ])
    answers[1].resolve({ list: [{ id: 'p2' }], total: 31 })
    await second
    answers[0].resolve({ list: [{ id: 'p1' }], total: 31 })
    await flush()
    expect(state).toMatchObject({ page: 2, list: [{ id: 'p2' }], total: 31, loading: false })
  })

  it('gives an empty list and 0 for missing fields, and toasts a failure (to /login when the session ended)', async () => {
    const answers: unknown[] = [{}, { list: 'x', total: 'y' }, null]
    const { flow, state, deps, toasts } = setup({ traceRecords: vi.fn(async () => answers.shift() as any) })
    for (let i = 0; i < 3; i++) {
      state.list = [{ id: 1 }]
      await flow.load()
      expect(state).toMatchObject({ list: [], total: 0, loading: false })
    }
    deps.traceRecords.mockRejectedValueOnce(new ApiError('service', '服务繁忙'))
    await flow.load()
    deps.traceRecords.mockRejectedValueOnce(new ApiError('unauthorized', '登录已过期'))
    await flow.load()
    expect(toasts).toEqual([
      ['服务繁忙', 'error'],
      ['登录已过期', 'error'],
    ])
    expect(deps.goLogin).toHaveBeenCalledTimes(1)
  })

  it('reloads on return, but not while a re-download runs', async () => {
    const { flow, q, deps } = setup()
    await flow.onReturn()
    expect(deps.traceRecords).toHaveBeenCalledTimes(1)
    void flow.redownload(record())
    await flush()
    expect(q.downloads).toHaveLength(1)
    await flow.onReturn()
    expect(deps.traceRecords).toHaveBeenCalledTimes(1)
    q.downloads[0].reply.resolve('/videos/a.mp4')
    await vi.advanceTimersByTimeAsync(0)
    await flush()
    await flow.onReturn()
    expect(deps.traceRecords).toHaveBeenCalledTimes(2)
  })
})

describe('re-download of a record', () => {
  it('downloads a complete record at once: no probe, no trace, no completion hook, the built name', async () => {
    const { flow, state, q, deps } = setup()
    const done = flow.redownload(record())
    await flush()
    expect(deps.probeVideoMeta).not.toHaveBeenCalled()
    expect(state).toMatchObject({ running: true, currentId: 7, dialogOpen: true, phase: 'downloading', progress: 0 })
    expect(state.info).toEqual({ title: '城市夜景', author: '作者', aweme_id: '7301', size_text: '2.0KB', aspect_ratio: '16:9', resolution: '720p' })
    expect(state.filename).toBe(buildFilenameWith({ title: '城市夜景', meta: recordMetaAndSource(record()).meta, source: { resolution: '720p' } }, defaultFilenameConfig()))
    expect(q.downloads[0].args).toMatchObject({ URL: ADDR, Headers: null, Filename: state.filename })
    expect(deps.downloadVideo.mock.calls[0][1].onDownloaded).toBeNull()

    q.progressListeners.forEach((l) => l({ taskID: q.downloads[0].args.TaskID, progress: 37.9 }))
    await vi.advanceTimersByTimeAsync(200)
    expect(state.progress).toBe(37)
    q.downloads[0].reply.resolve('/videos/a.mp4')
    await vi.advanceTimersByTimeAsync(0)
    await done
    expect(state).toMatchObject({ ...closed, progress: 100 })
    expect(deps.trace).not.toHaveBeenCalled()
    expect(q.deps.onDownloaded).not.toHaveBeenCalled()
  })

  it('ignores a record without an address, and a second record while one runs', async () => {
    const { flow, state, q } = setup()
    await flow.redownload(record({ source_download_url: '' }))
    expect(state.running).toBe(false)
    void flow.redownload(record())
    await flush()
    await flow.redownload(record({ id: 8 }))
    expect(state.currentId).toBe(7)
    expect(q.downloads).toHaveLength(1)
  })

  it('probes without headers when a label is missing, fills meta, size and the post id', async () => {
    const buildFilename = vi.fn(() => 'named.mp4')
    const { flow, state, q, deps } = setup({ buildFilename })
    const info = { ...fullInfo, resolution: '', aspect_ratio: '', width: 0, height: 0, size_bytes: 0, aweme_id: '' }
    void flow.redownload(record({ video_info: info }))
    await flush()
    expect(deps.probeVideoMeta).toHaveBeenCalledWith(ADDR, null)
    expect(deps.fetchAwemeID).toHaveBeenCalledWith(LINK)
    expect(state.info).toEqual({ title: '城市夜景', author: '作者', aweme_id: '9999', size_text: '4.0KB', aspect_ratio: '16:9', resolution: '720p' })
    expect(buildFilename).toHaveBeenCalledWith({
      title: '城市夜景',
      meta: { aweme_id: '9999', author_nickname: '作者', resolution: '720p', aspect_ratio: '16:9', width: 1280, height: 720 },
      source: { download_url: ADDR, resolution: '720p', size_bytes: 4096 },
    })
    expect(q.downloads[0].args.Filename).toBe('named.mp4')
  })

  it.each([
    ['no answer', null],
    ['no dimensions', { width: 0, height: 0, size: 5000 }],
    ['a throwing probe', 'throw'],
  ])('treats %s from the probe as a dead address and asks to re-trace', async (_name, answer) => {
    const probe = answer === 'throw' ? vi.fn(async () => Promise.reject(new Error('x'))) : vi.fn(async () => answer as any)
    const { flow, state, q } = setup({ probeVideoMeta: probe })
    await flow.redownload(record({ video_info: { ...fullInfo, resolution: '' } }))
    expect(state).toMatchObject({ running: true, dialogOpen: true, phase: 'failed', failText: '源地址已失效', failKind: 'other', retraceConfirmOpen: true })
    expect(state.info.title).toBe('城市夜景')
    expect(q.downloads).toHaveLength(0)
  })

  it.each([
    ['HTTP|403|下载地址已过期', { phase: 'failed', failText: '源地址已失效', retraceConfirmOpen: true }],
    ['HTTP|404|not found', { phase: 'failed', failText: '源地址已失效', retraceConfirmOpen: true }],
    ['FS|目标目录不可写', { phase: 'failed', failText: '下载失败：[FS] 目标目录不可写', failKind: 'other', retraceConfirmOpen: false }],
    ['COMMIT|/videos/.t.part|重命名失败', { phase: 'failed', failText: '下载失败：[COMMIT] 重命名失败', retraceConfirmOpen: false }],
  ])('maps the host failure %s', async (error, want) => {
    const { flow, state, q } = setup()
    const done = flow.redownload(record())
    await flush()
    q.downloads[0].reply.reject(new Error(error))
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(state).toMatchObject({ running: true, dialogOpen: true, ...want })
  })

  it('backs off on a 500, reads "等待重试" meanwhile, then succeeds', async () => {
    const { flow, state, q, singleState } = setup()
    const done = flow.redownload(record())
    await flush()
    q.downloads[0].reply.reject(new Error('HTTP|500|Internal Server Error'))
    await vi.advanceTimersByTimeAsync(200)
    expect(state).toMatchObject({ phase: 'downloading', running: true, failText: '' })
    expect(phaseText(state.phase, singleState.message)).toBe('等待重试')
    await vi.advanceTimersByTimeAsync(3000)
    expect(q.downloads).toHaveLength(2)
    q.downloads[1].reply.resolve('/videos/a.mp4')
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(state).toMatchObject({ ...closed, progress: 100 })
  })

  it('"重新开始" after an FS failure runs from the first step and succeeds', async () => {
    const { flow, state, q } = setup()
    void flow.redownload(record())
    await flush()
    q.downloads[0].reply.reject(new Error('FS|目标目录不存在'))
    await vi.advanceTimersByTimeAsync(200)
    expect(state.phase).toBe('failed')
    const again = flow.restart()
    await flush()
    expect(state).toMatchObject({ phase: 'downloading', failText: '' })
    q.downloads[1].reply.resolve('/videos/a.mp4')
    await vi.advanceTimersByTimeAsync(200)
    await again
    expect(state).toMatchObject(closed)
  })

  it('closes everything when the download is cancelled, and stays closed when a late answer comes', async () => {
    const { flow, state, q, single } = setup()
    const done = flow.redownload(record())
    await flush()
    single.cancelSingleDownload()
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(state).toMatchObject({ ...closed, progress: 0 })
    expect(q.deps.cancelDownload).toHaveBeenCalledWith(q.downloads[0].args.TaskID)
  })
})

describe('re-trace', () => {
  async function toConfirmation(over: Partial<TracesDeps> = {}) {
    const s = setup(over)
    const done = s.flow.redownload(record())
    await flush()
    s.q.downloads[0].reply.reject(new Error('HTTP|403|下载地址已过期'))
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(s.state.retraceConfirmOpen).toBe(true)
    return s
  }

  it('traces once, updates the points, refills the info and downloads the fresh address with its headers', async () => {
    const { flow, state, q, deps } = await toConfirmation()
    const done = flow.retrace()
    expect(state).toMatchObject({ phase: 'tracing', retraceConfirmOpen: false, dialogOpen: true })
    await flush()
    expect(deps.trace).toHaveBeenCalledWith(LINK)
    expect(deps.enrich).toHaveBeenCalledWith(expect.anything(), LINK)
    expect(deps.setPoints).toHaveBeenCalledWith(480)
    expect(state.info.title).toBe('新标题')
    expect(q.downloads[1].args).toMatchObject({ URL: 'http://cdn/fresh.mp4', Headers: { Referer: 'r' } })
    expect(q.downloads[1].args.Filename).toContain('新标题')
    q.downloads[1].reply.resolve('/videos/b.mp4')
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(state).toMatchObject(closed)
  })

  it('keeps the record title when the reply has none', async () => {
    const { flow, state, q } = await toConfirmation({ trace: vi.fn(async () => freshReply({ title: '' })) })
    void flow.retrace()
    await flush()
    expect(state.info.title).toBe('城市夜景')
    expect(q.downloads[1].args.Filename).toContain('城市夜景')
  })

  it.each([
    ['no address', () => freshReply({ source: {} }), { phase: 'failed', failText: '溯源成功但未返回下载地址', failKind: 'other' }, 1, false],
    ['points', () => Promise.reject(new ApiError('service', '积分不足：本次溯源需要 10 积分，当前剩余 0 积分')), { phase: 'failed', failKind: 'points' }, 0, false],
    ['other', () => Promise.reject(new ApiError('service', '')), { phase: 'failed', failText: '溯源失败', failKind: 'other' }, 1, false],
    ['session', () => Promise.reject(new ApiError('unauthorized', '登录已过期')), closed, 0, true],
  ])('handles a re-trace failing for %s', async (_n, answer, want, toastCount, login) => {
    const { flow, state, deps, toasts } = await toConfirmation({ trace: vi.fn(async () => answer() as any) })
    await flow.retrace()
    expect(state).toMatchObject(want)
    expect(toasts.filter(([, t]) => t === 'error')).toHaveLength(toastCount)
    expect(deps.goLogin).toHaveBeenCalledTimes(login ? 1 : 0)
  })

  it('"去充值" closes everything and goes to the recharge page', async () => {
    const { flow, state, deps } = await toConfirmation({ trace: vi.fn(async () => Promise.reject(new Error('积分不足'))) })
    await flow.retrace()
    flow.recharge()
    expect(state).toMatchObject(closed)
    expect(deps.goRecharge).toHaveBeenCalledTimes(1)
  })

  it('an answer that arrives after the dialog was closed changes nothing', async () => {
    const reply = deferred<TraceReply>()
    const { flow, state, q, deps } = await toConfirmation({ trace: vi.fn(() => reply.promise) })
    const done = flow.retrace()
    flow.closeAll()
    reply.resolve(freshReply())
    await done
    expect(state).toMatchObject(closed)
    expect(q.downloads).toHaveLength(1)
    expect(deps.setPoints).not.toHaveBeenCalled()
  })
})
