import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { idleConvertStatus } from '../download/autoConvert'
import type { QueueTask } from '../queue/types'
import { defaultVpParams, type VpParams } from './params'
import { createAutoConvert, folderOf } from './autoConvert'
import type { ProgressPayload } from '../platform/videoOps'

interface Call {
  req: Record<string, unknown>
  resolve: (v: { status: string; output: string }) => void
  reject: (e: Error) => void
}

function task(over: Partial<QueueTask> = {}): QueueTask {
  return { id: 't1', shareUrl: '', path: '/dl/a.mp4', filename: 'a.mp4', convert: undefined, convertError: undefined, ...over } as QueueTask
}

function setup(params: Partial<VpParams> = {}, savePath = '/dl', ready: boolean | (() => Promise<boolean>) = true) {
  const calls: Call[] = []
  let emit: (p: ProgressPayload) => void = () => {}
  const ops = {
    processVideoFile: vi.fn(
      (reqJson: string) => new Promise<{ status: string; output: string }>((resolve, reject) => calls.push({ req: JSON.parse(reqJson), resolve, reject })),
    ),
    cancelProcessVideo: vi.fn(async (_id: string) => {}),
    onProcessProgress: vi.fn((l: (p: ProgressPayload) => void) => {
      emit = l
      return () => {}
    }),
  }
  const convertStatus = idleConvertStatus()
  const toast = vi.fn()
  const ac = createAutoConvert({
    ops,
    params: () => ({ ...defaultVpParams(), autoProcess: true, outputDir: '/out', ...params }),
    savePath: () => savePath,
    checkRuntime: typeof ready === 'function' ? ready : async () => ready,
    convertStatus,
    toast,
    log: vi.fn(),
  })
  return { ac, ops, calls, convertStatus, toast, emit: (p: ProgressPayload) => emit(p) }
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('runAutoConvert', () => {
  it.each<[string, Partial<VpParams>, string, Partial<QueueTask>, { status: string; output: string } | null, string, Record<string, unknown>]>([
    ['off → skipped without calls', { autoProcess: false }, '/dl', {}, null, 'skipped', {}],
    ['no path → skipped', {}, '/dl', { path: '' }, null, 'skipped', {}],
    [
      'in place on a Windows path writes into its folder and takes the output',
      { fileMode: 'inplace' },
      '',
      { path: 'C:\\v\\a.mp4' },
      { status: 'success', output: 'C:\\v\\a_拉伸720P.mp4' },
      'success',
      { path: 'C:\\v\\a_拉伸720P.mp4', convert: 'success', output_dir: 'C:\\v' },
    ],
    [
      'in place, skipped by the host: the path stays',
      { fileMode: 'inplace' },
      '',
      { path: 'C:\\v\\a.mp4' },
      { status: 'skipped', output: 'C:\\v\\a.mp4.x' },
      'success',
      { path: 'C:\\v\\a.mp4', output_dir: 'C:\\v' },
    ],
    ['save-as falls back to the save path', { outputDir: '' }, '/dl', {}, { status: 'success', output: '/dl/a_拉伸720P.mp4' }, 'success', { path: '/dl/a.mp4', output_dir: '/dl' }],
  ])('%s', async (_n, params, savePath, over, reply, outcome, want) => {
    const t = setup(params, savePath)
    const tk = task(over)
    const run = t.ac.runAutoConvert(tk, () => {}, { silentSuccess: false })
    await flush()
    if (reply) {
      expect(t.calls).toHaveLength(1)
      expect(t.calls[0].req).toMatchObject({ id: 't1-convert', input: over.path ?? '/dl/a.mp4', noise_seed: 0, output_dir: want.output_dir })
      expect(t.calls[0].req).not.toHaveProperty('prefetch')
      t.calls[0].resolve(reply)
    }
    expect(await run).toBe(outcome)
    if (!reply) {
      expect(t.ops.processVideoFile).not.toHaveBeenCalled()
      expect(tk.convert).toBeUndefined()
      return
    }
    expect(tk.path).toBe(want.path)
    expect(t.toast).toHaveBeenCalledWith('视频转换成功', 'success')
    expect(t.convertStatus).toMatchObject({ status: 'success', progress: 100 })
  })

  it('save-as without an output folder or save path fails with "未设置存储路径"', async () => {
    const t = setup({ outputDir: '' }, '')
    const tk = task()
    expect(await t.ac.runAutoConvert(tk, () => {}, { silentSuccess: true })).toBe('failed')
    expect(tk).toMatchObject({ convert: 'failed', convertError: '未设置存储路径' })
    expect(t.toast).toHaveBeenCalledWith('视频转换失败：未设置存储路径', 'error')
    expect(t.convertStatus).toMatchObject({ status: 'failed', error: '未设置存储路径' })
  })

  it('no toolchain fails with "音视频处理插件未安装"', async () => {
    const t = setup({}, '/dl', false)
    expect(await t.ac.runAutoConvert(task(), () => {}, { silentSuccess: false })).toBe('failed')
    expect(t.toast).toHaveBeenCalledWith('视频转换失败：音视频处理插件未安装', 'error')
  })

  it('a batch task never touches convertStatus; silent success does not toast', async () => {
    const t = setup()
    const tk = task({ shareUrl: 'https://v.douyin.com/x/' })
    const run = t.ac.runAutoConvert(tk, () => {}, { silentSuccess: true })
    await flush()
    t.emit({ id: 't1-convert', percent: 50 })
    t.calls[0].resolve({ status: 'success', output: '/out/a.mp4' })
    expect(await run).toBe('success')
    expect(t.convertStatus).toEqual(idleConvertStatus())
    expect(tk.convert).toBe('success')
    expect(t.toast).not.toHaveBeenCalled()
  })

  it('the single conversion follows its progress events only while processing', async () => {
    const t = setup()
    const notify = vi.fn()
    const run = t.ac.runAutoConvert(task(), notify, { silentSuccess: true })
    await flush()
    expect(t.convertStatus).toMatchObject({ status: 'processing', filename: 'a.mp4' })
    t.emit({ id: 't1-convert', percent: 41 })
    t.emit({ id: 'other', percent: 90 })
    expect(t.convertStatus.progress).toBe(41)
    t.calls[0].resolve({ status: 'success', output: '/out/a.mp4' })
    await run
    t.emit({ id: 't1-convert', percent: 60 })
    expect(t.convertStatus).toMatchObject({ status: 'success', progress: 100, output: '/out/a.mp4' })
    expect(notify).toHaveBeenCalledTimes(2)
  })

  it('cancel → idle, "视频转换已取消", one CancelProcessVideo while the call is open, never repeated', async () => {
    const t = setup()
    const tk = task()
    const run = t.ac.runAutoConvert(tk, () => {}, { silentSuccess: false })
    await flush()
    await t.ac.cancel('t1-convert')
    expect(t.ops.cancelProcessVideo.mock.calls).toEqual([['t1-convert']])
    await vi.advanceTimersByTimeAsync(5000)
    expect(t.ops.cancelProcessVideo).toHaveBeenCalledTimes(1)
    t.calls[0].reject(new Error('处理已取消'))
    expect(await run).toBe('cancelled')
    expect(tk).toMatchObject({ convert: '', convertError: '' })
    expect(t.convertStatus.status).toBe('idle')
    expect(t.toast).toHaveBeenCalledWith('视频转换已取消', 'info')
  })

  it('a cancel during the toolchain check ends the conversion before its host call, telling the host nothing', async () => {
    let ready!: (v: boolean) => void
    const t = setup({}, '/dl', () => new Promise<boolean>((r) => (ready = r)))
    const tk = task()
    const run = t.ac.runAutoConvert(tk, () => {}, { silentSuccess: false })
    await flush()
    await t.ac.cancel('t1-convert')
    ready(true)
    expect(await run).toBe('cancelled')
    expect(t.ops.processVideoFile).not.toHaveBeenCalled()
    // A cancel kept by the host for a job that never comes would end the next conversion of this task.
    expect(t.ops.cancelProcessVideo).not.toHaveBeenCalled()
    const again = t.ac.runAutoConvert(tk, () => {}, { silentSuccess: true })
    await flush()
    ready(true)
    await flush()
    t.calls[0].resolve({ status: 'done', output: '/out/a.mp4' })
    expect(await again).toBe('success')
  })

  it('five at once: at most 2 host calls open, in order; a waiting one cancelled never starts', async () => {
    const t = setup()
    const tasks = [1, 2, 3, 4, 5].map((n) => task({ id: 't' + n, shareUrl: 's', path: `/dl/${n}.mp4` }))
    const runs = tasks.map((tk) => t.ac.runAutoConvert(tk, () => {}, { silentSuccess: true }))
    await flush()
    expect(t.calls.map((c) => c.req.id)).toEqual(['t1-convert', 't2-convert'])
    expect(tasks.map((tk) => tk.convert)).toEqual(Array(5).fill('processing'))
    await t.ac.cancel('t4-convert')
    expect(await runs[3]).toBe('cancelled')
    const order: unknown[] = []
    while (t.calls.length) {
      const c = t.calls.shift()!
      order.push(c.req.id)
      c.resolve({ status: 'success', output: '/o' })
      await flush()
      expect(t.calls.length).toBeLessThanOrEqual(2)
    }
    expect(order).toEqual(['t1-convert', 't2-convert', 't3-convert', 't5-convert'])
    expect(await Promise.all(runs)).toEqual(['success', 'success', 'success', 'cancelled', 'success'])
  })

  it.each([
    ['C:\\v\\a.mp4', 'C:\\v'],
    ['/home/u/a.mp4', '/home/u'],
    ['/a.mp4', '/'],
    ['a.mp4', ''],
  ])('folderOf(%s) = %s', (p, want) => {
    expect(folderOf(p)).toBe(want)
  })
})
