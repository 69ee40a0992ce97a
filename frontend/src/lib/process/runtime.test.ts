import { describe, expect, it, vi } from 'vitest'
import type { ProgressPayload } from '../platform/videoOps'
import { createVideoRuntime, initialRuntimePrompt, initialRuntimeState } from './runtime'
import { waitFor } from '../../test/budget'

function deferred<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function setup(over: Partial<Parameters<typeof createVideoRuntime>[0]['ops']> = {}, ffmpegRuntime = async () => ({ version: '7.1' })) {
  let emit: (p: ProgressPayload) => void = () => {}
  const install = deferred()
  const ops = {
    videoRuntimeStatus: vi.fn(async () => ({ ready: false })),
    videoRuntimeUpdateNeeded: vi.fn(async () => ({ installed: true, update: false })),
    installVideoRuntime: vi.fn(() => install.promise),
    cancelInstallVideoRuntime: vi.fn(async () => {
      install.reject(new Error('已取消'))
    }),
    onRuntimeProgress: vi.fn((l: (p: ProgressPayload) => void) => {
      emit = l
      return () => {}
    }),
    ...over,
  }
  const toast = vi.fn()
  const log = vi.fn()
  const rt = createVideoRuntime({ state: initialRuntimeState(), prompt: initialRuntimePrompt(), ops, ffmpegRuntime, toast, log })
  return { rt, ops, toast, log, install, emit: (p: ProgressPayload) => emit(p) }
}

describe('video runtime', () => {
  it('check: ready as a boolean; a failure gives false and is logged', async () => {
    const a = setup({ videoRuntimeStatus: vi.fn(async () => ({ ready: 1 })) })
    expect(await a.rt.check()).toBe(true)
    expect(a.rt.state.ready).toBe(true)
    const b = setup({ videoRuntimeStatus: vi.fn(async () => Promise.reject(new Error('down'))) })
    expect(b.rt.state.ready).toBeNull()
    expect(await b.rt.check()).toBe(false)
    expect(b.rt.state.ready).toBe(false)
    expect(b.log).toHaveBeenCalled()
  })

  it('refuses a second install while one runs, sends the configuration as JSON text', async () => {
    const s = setup()
    const first = s.rt.install()
    expect(await s.rt.install()).toBe(false)
    await waitFor(() => expect(s.ops.installVideoRuntime).toHaveBeenCalledTimes(1))
    expect(s.ops.installVideoRuntime).toHaveBeenCalledWith('{"version":"7.1"}')
    s.install.resolve({})
    expect(await first).toBe(true)
    expect(s.rt.state).toMatchObject({ ready: true, installing: false, failed: false })
    expect(s.ops.onRuntimeProgress).toHaveBeenCalledTimes(1)
  })

  it('progress: floor, clamped, payloads without a numeric percent ignored', async () => {
    const s = setup()
    const run = s.rt.install()
    const seen: number[] = []
    for (const p of [{ percent: 12.9 }, { percent: -3 }, {}, { percent: '50' }, { percent: 250 }, { percent: 99.99 }] as ProgressPayload[]) {
      s.emit(p)
      seen.push(s.rt.state.progress)
    }
    expect(seen).toEqual([12, 0, 0, 0, 100, 99])
    s.install.resolve({})
    await run
  })

  it('a failure toasts and shows the failure line; installing is cleared', async () => {
    const s = setup({ installVideoRuntime: vi.fn(async () => Promise.reject(new Error('HTTP|404|'))) })
    expect(await s.rt.install()).toBe(false)
    expect(s.rt.state).toMatchObject({ installing: false, failed: true })
    expect(s.toast).toHaveBeenCalledWith('音视频处理插件安装失败，请重试', 'error')
  })

  it('a failure to fetch the configuration is a failure too', async () => {
    const s = setup({}, async () => Promise.reject(new Error('401')))
    expect(await s.rt.install()).toBe(false)
    expect(s.ops.installVideoRuntime).not.toHaveBeenCalled()
    expect(s.rt.state).toMatchObject({ installing: false, failed: true })
  })

  it('a user cancel through the dialog is no failure, closes and resets the dialog', async () => {
    const s = setup()
    await s.rt.ensureVideoRuntime()
    expect(s.rt.prompt).toEqual({ active: true, upgrade: false })
    const run = s.rt.install()
    await waitFor(() => expect(s.ops.installVideoRuntime).toHaveBeenCalled())
    await s.rt.dismissPrompt()
    expect(await run).toBe(false)
    expect(s.ops.cancelInstallVideoRuntime).toHaveBeenCalledTimes(1)
    expect(s.toast).not.toHaveBeenCalled()
    expect(s.rt.state).toMatchObject({ installing: false, failed: false })
    expect(s.rt.prompt).toEqual({ active: false, upgrade: false })
  })

  it('ready closes the dialog once the install ends', async () => {
    const s = setup()
    await s.rt.ensureVideoRuntime()
    const run = s.rt.install()
    s.install.resolve({})
    await run
    expect(s.rt.prompt.active).toBe(false)
  })

  it('upgrade dialog "取消" while idle only closes', async () => {
    const s = setup({ videoRuntimeUpdateNeeded: vi.fn(async () => ({ installed: true, update: true })) })
    await s.rt.startupUpgradeCheck()
    expect(s.rt.prompt).toEqual({ active: true, upgrade: true })
    await s.rt.dismissPrompt()
    expect(s.rt.prompt).toEqual({ active: false, upgrade: false })
    expect(s.ops.cancelInstallVideoRuntime).not.toHaveBeenCalled()
    expect(s.ops.installVideoRuntime).not.toHaveBeenCalled()
  })

  it.each([
    ['a refusing cloud', { ffmpeg: async () => Promise.reject(new Error('未登录')) }, {}],
    ['nothing installed', {}, { installed: false, update: true }],
    ['no update', {}, { installed: true, update: false }],
    ['a failing host', {}, null],
  ] as const)('start-up check with %s opens nothing', async (_n, cloud, reply) => {
    const s = setup(
      {
        videoRuntimeUpdateNeeded: vi.fn(async () => (reply === null ? Promise.reject(new Error('x')) : reply)),
      },
      'ffmpeg' in cloud ? cloud.ffmpeg : undefined,
    )
    await s.rt.startupUpgradeCheck()
    expect(s.rt.prompt.active).toBe(false)
  })

  it('an upgrade offered to an installed toolchain stays open through a check', async () => {
    const s = setup({
      videoRuntimeUpdateNeeded: vi.fn(async () => ({ installed: true, update: true })),
      videoRuntimeStatus: vi.fn(async () => ({ ready: true })),
    })
    await s.rt.check()
    await s.rt.startupUpgradeCheck()
    expect(await s.rt.ensureVideoRuntime()).toBe(true)
    expect(s.rt.prompt).toEqual({ active: true, upgrade: true })
  })
})
