import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { defaultVpParams, type VpParams } from './params'
import { createProcessRows, type ProcessRow } from './rows'
import { createProcessScheduler, initialRunState } from './scheduler'
import type { ProgressPayload } from '../platform/videoOps'

interface Call {
  method: 'process' | 'fission'
  req: Record<string, unknown>
  resolve: (v: unknown) => void
  reject: (e: Error) => void
}

function setup(opts: { params?: Partial<VpParams>; probeFile?: (p: string) => Promise<Record<string, number> | null>; localMeta?: boolean } = {}) {
  const list = reactive<ProcessRow[]>([])
  const rows = createProcessRows({
    list,
    probeLocalVideoMeta: async () => (opts.localMeta === false ? null : { width: 540, height: 960, size: 100, duration_ms: 2000 }),
    log: () => {},
  })
  const calls: Call[] = []
  const open = (method: Call['method']) => (reqJson: string) =>
    new Promise<never>((resolve, reject) => calls.push({ method, req: JSON.parse(reqJson), resolve: resolve as never, reject }))
  let emit: (p: ProgressPayload) => void = () => {}
  const params = reactive({ ...defaultVpParams(), outputDir: '/out', ...opts.params })
  const ops = {
    probeVideoFile: vi.fn(opts.probeFile ?? (async () => ({ width: 1, height: 1, size: 1, duration_ms: 1 }))),
    processVideoFile: vi.fn(open('process')),
    fissionVideo: vi.fn(open('fission')),
    cancelProcessVideo: vi.fn(async (_id: string) => {}),
    onProcessProgress: vi.fn((l: (p: ProgressPayload) => void) => {
      emit = l
      return () => {}
    }),
  }
  const state = reactive(initialRunState())
  const deps = {
    rows,
    state,
    ops,
    ensureVideoRuntime: vi.fn(async () => true),
    params: () => ({ ...params }),
    chooseOutputDir: vi.fn(async () => ''),
    openChoice: vi.fn(),
    toast: vi.fn(),
    log: vi.fn(),
  }
  const s = createProcessScheduler(deps)
  return { list, rows, calls, ops, deps, s, state, params, emit: (p: ProgressPayload) => emit(p) }
}

/** Lets every settled promise run its continuations. */
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

async function addWithMeta(t: ReturnType<typeof setup>, paths: string[]) {
  t.rows.addFiles(paths)
  await flush()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('process scheduler', () => {
  it('five rows: never more than 2 in flight, started in list order', async () => {
    const t = setup()
    await addWithMeta(t, ['/1', '/2', '/3', '/4', '/5'])
    const run = t.s.start()
    const order: string[] = []
    let maxOpen = 0
    for (let i = 0; i < 5; i++) {
      await flush()
      const inFlight = t.list.filter((r) => r.status === 'probing' || r.status === 'processing').length
      maxOpen = Math.max(maxOpen, inFlight)
      const c = t.calls.shift()!
      order.push(c.req.id as string)
      c.resolve({ status: 'success', output: '/out/x' + c.req.id })
    }
    await run
    expect(maxOpen).toBe(2)
    expect(order).toEqual(['vp1', 'vp2', 'vp3', 'vp4', 'vp5'])
    expect(t.list.every((r) => r.status === 'success')).toBe(true)
    expect(t.state.running).toBe(false)
  })

  it('disk full on one row cancels the other, toasts once, queued rows return to pending', async () => {
    const t = setup()
    await addWithMeta(t, ['/1', '/2', '/3'])
    const run = t.s.start()
    await flush()
    expect(t.calls.map((c) => c.req.id)).toEqual(['vp1', 'vp2'])
    const [a, b] = t.calls.splice(0)
    a.reject(new Error('磁盘空间不足'))
    await flush()
    expect(t.ops.cancelProcessVideo).toHaveBeenCalledWith('vp2')
    b.reject(new Error('处理已取消'))
    await run
    expect(t.list.map((r) => r.status)).toEqual(['failed', 'cancelled', 'pending'])
    expect(t.deps.toast).toHaveBeenCalledTimes(1)
    expect(t.deps.toast).toHaveBeenCalledWith('磁盘空间不足，已停止全部处理任务', 'error')
  })

  it('both rows failing with a full disk still toast once', async () => {
    const t = setup()
    await addWithMeta(t, ['/1', '/2'])
    const run = t.s.start()
    await flush()
    for (const c of t.calls.splice(0)) c.reject(new Error('磁盘空间不足'))
    await run
    expect(t.list.map((r) => r.status)).toEqual(['failed', 'failed'])
    expect(t.deps.toast).toHaveBeenCalledTimes(1)
  })

  it('a cancel while a row probes never calls ProcessVideoFile', async () => {
    let answer!: (v: Record<string, number>) => void
    const t = setup({ localMeta: false, probeFile: () => new Promise((r) => (answer = r)) })
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    expect(t.list[0].status).toBe('probing')
    t.s.cancelAll()
    answer({ width: 540, height: 960, duration_ms: 2000 })
    await run
    expect(t.list[0].status).toBe('cancelled')
    expect(t.ops.processVideoFile).not.toHaveBeenCalled()
    // The host never saw the job: a cancel sent there would be kept and end the row's retry.
    expect(t.ops.cancelProcessVideo).not.toHaveBeenCalled()
  })

  it('cancel-all sends one CancelProcessVideo per open call, never again while it stays open', async () => {
    const t = setup()
    await addWithMeta(t, ['/1', '/2'])
    const run = t.s.start()
    await flush()
    t.s.cancelAll()
    expect(t.ops.cancelProcessVideo.mock.calls).toEqual([['vp1'], ['vp2']])
    await vi.advanceTimersByTimeAsync(5000)
    t.s.cancelAll()
    expect(t.ops.cancelProcessVideo).toHaveBeenCalledTimes(4)
    for (const c of t.calls.splice(0)) c.reject(new Error('已取消'))
    await run
    await vi.advanceTimersByTimeAsync(5000)
    expect(t.ops.cancelProcessVideo).toHaveBeenCalledTimes(4)
    expect(t.list.map((r) => r.status)).toEqual(['cancelled', 'cancelled'])
  })

  it('progress moves only a processing row: a late event after the reply leaves 100', async () => {
    const t = setup()
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    t.emit({ id: 'vp1', percent: 42.5 })
    t.emit({ id: 'vp9', percent: 10 })
    expect(t.list[0].progress).toBe(42.5)
    t.calls[0].resolve({ status: 'success', output: '/out/a.mp4' })
    await run
    t.emit({ id: 'vp1', percent: 60 })
    expect(t.list[0]).toMatchObject({ progress: 100, status: 'success', output: '/out/a.mp4' })
    expect(t.ops.onProcessProgress).toHaveBeenCalledTimes(1)
  })

  it('retry restarts a stopped scheduler with the snapshot of the last start', async () => {
    const t = setup({ params: { fissionEnabled: true, fissionCount: 3 } })
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    t.calls.shift()!.reject(new Error('编码失败'))
    await run
    expect(t.list[0]).toMatchObject({ status: 'failed', error: '编码失败' })
    expect(t.deps.log).toHaveBeenCalledWith('[process] 处理失败', '/1', '编码失败')
    t.params.fissionEnabled = false
    const again = t.s.retry(t.list[0])
    await flush()
    expect(t.state.running).toBe(true)
    expect(t.calls[0]).toMatchObject({ method: 'fission', req: { count: 3 } })
    t.calls.shift()!.resolve({ status: 'success', outputs: ['/o/a_裂变1.mp4', '/o/a_裂变2.mp4', '/o/a_裂变3.mp4'] })
    await again
    expect(t.list[0]).toMatchObject({ status: 'success', fissionCount: 3, output: '/o/a_裂变1.mp4', progress: 100 })
  })

  it('before any start a retry uses the parameters as the page opened', async () => {
    const t = setup()
    await addWithMeta(t, ['/1'])
    t.list[0].status = 'cancelled'
    t.s.visit()
    t.params.scaleMin = 0
    const r = t.s.retry(t.list[0])
    await flush()
    expect(t.calls[0].req.scale_min).toBe(720)
    t.calls[0].resolve({ status: 'skipped', output: '' })
    await r
    expect(t.list[0].status).toBe('skipped')
  })

  it('rows added during a run stay pending', async () => {
    const t = setup()
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    t.rows.addFiles(['/2'])
    t.calls.shift()!.resolve({ status: 'success', output: '/o/1' })
    await run
    expect(t.list.map((r) => r.status)).toEqual(['success', 'pending'])
  })

  it('a local probe failure then a ProbeVideoFile answer with width and duration gives a prefetch', async () => {
    const t = setup({ localMeta: false, probeFile: async () => ({ width: 1920, height: 1080, duration_ms: 2000, bitrate: 5 }) })
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    expect(t.calls[0].req.prefetch).toEqual({ width: 1920, height: 1080, size: 0, duration_ms: 2000 })
    t.calls[0].resolve({ status: 'success', output: '/o' })
    await run
  })

  it.each([
    ['fission on, count 1', { fissionEnabled: true, fissionCount: 1 }, 'process', undefined],
    ['fission off, count 5', { fissionEnabled: false, fissionCount: 5 }, 'process', undefined],
    ['fission on, count 3, deep', { fissionEnabled: true, fissionCount: 3, fissionMode: 'deep' as const }, 'fission', { count: 3, mode: 'deep' }],
  ])('routing: %s', async (_n, params, method, fields) => {
    const t = setup({ params })
    await addWithMeta(t, ['/1'])
    const run = t.s.start()
    await flush()
    expect(t.calls[0].method).toBe(method)
    if (fields) expect(t.calls[0].req).toMatchObject(fields)
    else expect(t.calls[0].req.noise_seed).toBe(0)
    t.calls[0].resolve(method === 'fission' ? { status: 'success', outputs: ['/a', '/b', '/c'] } : { status: 'success', output: '/a' })
    await run
  })

  it('start: no runtime stops; no pending row opens the choice; save-as without a folder asks and stops on none', async () => {
    const t = setup({ params: { outputDir: '' } })
    t.deps.ensureVideoRuntime.mockResolvedValueOnce(false)
    await t.s.start()
    expect(t.deps.openChoice).not.toHaveBeenCalled()
    await t.s.start()
    expect(t.deps.openChoice).toHaveBeenCalledTimes(1)
    await addWithMeta(t, ['/1'])
    await t.s.start()
    expect(t.deps.chooseOutputDir).toHaveBeenCalledTimes(1)
    expect(t.list[0].status).toBe('pending')
    expect(t.ops.processVideoFile).not.toHaveBeenCalled()
  })

  describe('the run summary', () => {
    it('counts the rows the run took up, lists failures, keeps the last output; the next start drops it', async () => {
      const t = setup()
      await addWithMeta(t, ['/1', '/2', '/3', '/4', '/5'])
      const run = t.s.start()
      await flush()
      expect(t.state.summary).toBeNull()
      const answer = async (r: (c: Call) => void) => {
        r(t.calls.shift()!)
        await flush()
      }
      await answer((c) => c.resolve({ status: 'success', output: '/out/1.mp4' }))
      await answer((c) => c.reject(new Error('编码失败')))
      await answer((c) => c.resolve({ status: 'skipped', output: '' }))
      // A row added meanwhile is not part of this run.
      t.rows.addFiles(['/6'])
      await answer((c) => c.resolve({ status: 'success', output: '/out/4.mp4' }))
      t.s.cancelAll()
      await answer((c) => c.reject(new Error('处理已取消')))
      await run
      expect(t.state.summary).toEqual({
        success: 2,
        skipped: 1,
        failed: 1,
        cancelled: 1,
        failures: [{ path: '/2', name: '2', error: '编码失败' }],
        lastOutput: '/out/4.mp4',
      })
      expect(t.list.map((r) => r.status)).toEqual(['success', 'failed', 'skipped', 'success', 'cancelled', 'pending'])

      const next = t.s.start()
      await flush()
      expect(t.state.summary).toBeNull()
      t.calls.shift()!.resolve({ status: 'success', output: '/out/6.mp4' })
      await next
      expect(t.state.summary).toMatchObject({ success: 1, failed: 0, cancelled: 0, lastOutput: '/out/6.mp4' })
    })

    it('a fission run names its last variant; a retry run sums only the retried row; clearing drops it', async () => {
      const t = setup({ params: { fissionEnabled: true, fissionCount: 2 } })
      await addWithMeta(t, ['/1', '/2'])
      const run = t.s.start()
      await flush()
      t.calls.shift()!.resolve({ status: 'success', outputs: ['/o/1_裂变1.mp4', '/o/1_裂变2.mp4'] })
      await flush()
      t.calls.shift()!.reject(new Error('磁盘空间不足'))
      await run
      expect(t.state.summary).toMatchObject({ success: 1, failed: 1, lastOutput: '/o/1_裂变2.mp4' })

      const again = t.s.retry(t.list[1])
      await flush()
      expect(t.state.summary).toBeNull()
      t.calls.shift()!.reject(new Error('无法读取视频'))
      await again
      expect(t.state.summary).toEqual({
        success: 0,
        skipped: 0,
        failed: 1,
        cancelled: 0,
        failures: [{ path: '/2', name: '2', error: '无法读取视频' }],
        lastOutput: '',
      })
      t.s.dismissSummary()
      expect(t.state.summary).toBeNull()
    })
  })
})
