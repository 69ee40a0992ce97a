import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createUpdateFlow, initialUpdateState, SIMULATION_CEILING, UPDATE_PROGRESS_EVENT, type UpdateState } from './updateFlow'
import { createDesktopBridge } from '../../api/shellBridge'
import { createCallLocal } from '../../api/local'
import { FakeNetwork, json } from '../../test/harness'
import { createMemoryStorage } from '../../api/storage'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function desktopBridge(reply: unknown, download: () => Promise<unknown> = async () => null) {
  return {
    updateCheck: vi.fn(async () => (reply instanceof Error ? Promise.reject(reply) : reply)),
    updateDownload: vi.fn(download),
    windowClose: vi.fn(async () => {}),
  }
}

function readyBridge(reply: unknown) {
  return {
    updateCheck: vi.fn(async () => reply),
    onUpdateProgress: vi.fn(),
    updateDownload: vi.fn(async () => null),
    updateInstall: vi.fn(async () => {}),
  }
}

function setup(bridge: unknown, storage = createMemoryStorage()) {
  const state: UpdateState = initialUpdateState()
  const handlers = new Map<string, Set<(v: unknown) => void>>()
  const deps = {
    state,
    bridge: () => bridge,
    getAppVersion: vi.fn(async () => '2.2.5'),
    subscribeEvent: vi.fn((name: string, h: (v: unknown) => void) => {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name)!.add(h)
      return () => handlers.get(name)!.delete(h)
    }),
    toast: vi.fn(),
    log: vi.fn(),
    setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
    clearInterval: (h: unknown) => clearInterval(h as ReturnType<typeof setInterval>),
    storage,
  }
  const emit = (value: unknown) => handlers.get(UPDATE_PROGRESS_EVENT)?.forEach((h) => h(value))
  return { state, deps, flow: createUpdateFlow(deps), emit, listeners: () => handlers.get(UPDATE_PROGRESS_EVENT)?.size ?? 0 }
}

const RELEASE = { has_update: true, current: '2.2.5', latest: '9.0.0', download_url: 'https://r.example/v', force_update: false, notes: '修复\n<b>x</b>' }

describe('the check', () => {
  it.each([
    ['a release with an address', RELEASE, true],
    ['has_update false', { ...RELEASE, has_update: false }, false],
    ['an empty download_url', { ...RELEASE, download_url: '' }, false],
    ['no download_url', { has_update: true, latest: '9.0.0' }, false],
    ['has_update as text', { ...RELEASE, has_update: 'true' }, false],
    ['a null reply', null, false],
    ['a failed check', new Error('检查更新失败：服务端返回 code=500 msg=维护中'), false],
  ])('%s → shown %s', async (_name, reply, shown) => {
    const { flow, state, deps } = setup(desktopBridge(reply))
    await flow.check()
    expect(state.visible).toBe(shown)
    expect(state.currentVersion).toBe('2.2.5')
    if (shown) expect(state).toMatchObject({ latestVersion: '9.0.0', downloadUrl: 'https://r.example/v', forceUpdate: false, releaseNotes: '修复\n<b>x</b>' })
    expect(deps.log).toHaveBeenCalledTimes(reply instanceof Error ? 1 : 0)
    if (reply instanceof Error) expect(deps.log.mock.calls[0][0]).toBe('检查更新失败')
  })

  it('without a bridge nothing is asked; the check runs once per page load', async () => {
    const none = setup(null)
    await none.flow.check()
    expect(none.deps.getAppVersion).not.toHaveBeenCalled()
    const b = desktopBridge(RELEASE)
    const { flow } = setup(b)
    await flow.check()
    await flow.check()
    expect(b.updateCheck).toHaveBeenCalledTimes(1)
  })

  it('a forced release is shown as forced', async () => {
    const { flow, state } = setup(desktopBridge({ ...RELEASE, force_update: true }))
    await flow.check()
    expect(state).toMatchObject({ visible: true, forceUpdate: true })
  })

  it('"暂不更新" hides the prompt; "退出软件" closes the window', async () => {
    const b = desktopBridge(RELEASE)
    const { flow, state } = setup(b)
    await flow.check()
    flow.later()
    expect(state.visible).toBe(false)
    await flow.quit()
    expect(b.windowClose).toHaveBeenCalledTimes(1)
  })
})

describe('skipping a version', () => {
  it('"跳过此版本" stores the version; the next check stays silent for it only, and never for a forced update', async () => {
    const storage = createMemoryStorage()
    const first = setup(desktopBridge(RELEASE), storage)
    await first.flow.check()
    first.flow.skip()
    expect(first.state.visible).toBe(false)
    expect(storage.dump()).toEqual({ update_skipped_version: '9.0.0' })

    const cases: [object, boolean][] = [
      [RELEASE, false],
      [{ ...RELEASE, latest: '9.0.1' }, true],
      [{ ...RELEASE, force_update: true }, true],
    ]
    for (const [reply, shown] of cases) {
      const next = setup(desktopBridge(reply), storage)
      await next.flow.check()
      expect(next.state.visible, JSON.stringify(reply)).toBe(shown)
    }
  })

  it('a forced prompt cannot be skipped', async () => {
    const storage = createMemoryStorage()
    const { flow, state } = setup(desktopBridge({ ...RELEASE, force_update: true }), storage)
    await flow.check()
    flow.skip()
    flow.later()
    expect(state.visible).toBe(true)
    expect(storage.dump()).toEqual({})
  })
})

describe('a check the user asks for ("检查更新")', () => {
  const skippedStorage = () => {
    const storage = createMemoryStorage()
    storage.setItem('update_skipped_version', '9.0.0')
    return storage
  }
  const OK: [string, 'success'] = ['当前已是最新版本', 'success']
  it.each([
    ['a release', desktopBridge(RELEASE), createMemoryStorage(), true, null],
    ['a skipped release, still shown', desktopBridge(RELEASE), skippedStorage(), true, null],
    ['no newer version', desktopBridge({ ...RELEASE, has_update: false, latest: '2.2.5' }), createMemoryStorage(), false, OK],
    ['a null reply', desktopBridge(null), createMemoryStorage(), false, OK],
    ['a newer version without an address', desktopBridge({ ...RELEASE, download_url: '' }), createMemoryStorage(), false, ['检查更新失败：新版本暂无下载地址', 'error']],
    ['a failed check', desktopBridge(new Error('维护中')), createMemoryStorage(), false, ['检查更新失败：维护中', 'error']],
    ['a failure without text', desktopBridge(new Error('')), createMemoryStorage(), false, ['检查更新失败：未知错误', 'error']],
    ['no bridge', null, createMemoryStorage(), false, ['检查更新失败：壳层不可用', 'error']],
    ['a ready bridge with a release', readyBridge({ hasUpdate: true, latest: '9.0.0' }), skippedStorage(), true, null],
    ['a ready bridge without one', readyBridge({ hasUpdate: false }), createMemoryStorage(), false, OK],
  ])('%s → shown %s, toast %j', async (_name, bridge, storage, shown, toast) => {
    const { flow, state, deps } = setup(bridge, storage)
    await flow.checkNow()
    expect(state.visible).toBe(shown)
    if (shown) expect(state.latestVersion).toBe('9.0.0')
    expect(deps.toast.mock.calls).toEqual(toast ? [toast] : [])
    expect(deps.log).toHaveBeenCalledTimes(toast?.[1] === 'error' ? 1 : 0)
    expect(state.checking).toBe(false)
    if (bridge) expect(state.currentVersion).toBe('2.2.5')
  })

  it('is not limited to once per page load, and shows a release put off with "暂不更新" again', async () => {
    const b = desktopBridge(RELEASE)
    const { flow, state } = setup(b)
    await flow.check()
    flow.later()
    await flow.check()
    expect(state.visible).toBe(false)
    await flow.checkNow()
    expect(state.visible).toBe(true)
    expect(b.updateCheck).toHaveBeenCalledTimes(2)
  })

  it('while one is out, checking is set and a second click asks nothing', async () => {
    const d = deferred<unknown>()
    const b = { ...desktopBridge(null), updateCheck: vi.fn(() => d.promise) }
    const { flow, state, deps } = setup(b)
    const first = flow.checkNow()
    await vi.advanceTimersByTimeAsync(0)
    expect(state.checking).toBe(true)
    await flow.checkNow()
    expect(b.updateCheck).toHaveBeenCalledTimes(1)
    d.resolve({ ...RELEASE, has_update: false })
    await first
    expect(state.checking).toBe(false)
    expect(deps.toast).toHaveBeenCalledTimes(1)
  })
})

describe('installing through the desktop bridge', () => {
  it('the simulated progress rises and never passes 92 over 100 s', async () => {
    const d = deferred<unknown>()
    const b = desktopBridge(RELEASE, () => d.promise)
    const { flow, state } = setup(b)
    await flow.check()
    void flow.install()
    expect(state).toMatchObject({ updating: true, progress: 0 })
    expect(b.updateDownload).toHaveBeenCalledWith('https://r.example/v')
    await vi.advanceTimersByTimeAsync(250)
    expect(state.progress).toBe(8)
    await vi.advanceTimersByTimeAsync(250)
    expect(state.progress).toBeCloseTo(8 + 92 * 0.08)
    let last = state.progress
    for (let t = 0; t < 100_000; t += 250) {
      await vi.advanceTimersByTimeAsync(250)
      expect(state.progress).toBeGreaterThanOrEqual(last)
      expect(state.progress).toBeLessThanOrEqual(SIMULATION_CEILING)
      last = state.progress
    }
    expect(state.progress).toBe(SIMULATION_CEILING)
    d.resolve(null)
    await vi.advanceTimersByTimeAsync(0)
    expect(state).toMatchObject({ updating: true, progress: 100 })
    expect(vi.getTimerCount()).toBe(0)
  })

  it('host progress events take over, never go back and stop at 99 until the host confirms', async () => {
    const d = deferred<unknown>()
    const { flow, state, emit, listeners } = setup(desktopBridge(RELEASE, () => d.promise))
    await flow.check()
    void flow.install()
    await vi.advanceTimersByTimeAsync(2000) // simulated: about 49
    const simulated = state.progress
    expect(simulated).toBeGreaterThan(40)
    const seen: number[] = []
    for (const percent of [10, 60, 55, 100]) {
      emit({ percent, received: percent, total: 100 })
      seen.push(state.progress)
    }
    expect(seen).toEqual([simulated, 60, 60, 99])
    await vi.advanceTimersByTimeAsync(5000) // the simulation no longer moves the bar
    expect(state.progress).toBe(99)
    d.resolve(null)
    await vi.advanceTimersByTimeAsync(0)
    expect(state.progress).toBe(100)
    expect(listeners()).toBe(0)
  })

  it('a failure clears updating and progress and toasts the host text', async () => {
    const d = deferred<unknown>()
    const { flow, state, deps, emit, listeners } = setup(desktopBridge(RELEASE, () => d.promise))
    await flow.check()
    void flow.install()
    await vi.advanceTimersByTimeAsync(1000)
    d.reject(new Error('更新文件缺少签名（源站返回 404）'))
    await vi.advanceTimersByTimeAsync(0)
    expect(state).toMatchObject({ updating: false, progress: 0, visible: true })
    expect(deps.toast).toHaveBeenCalledWith('更新失败：更新文件缺少签名（源站返回 404）', 'error')
    expect(vi.getTimerCount()).toBe(0)
    expect(listeners()).toBe(0)
    emit({ percent: 50 })
    expect(state.progress).toBe(0)
  })

  it('without an address, or while updating, "立即更新" does nothing; the buttons wait while updating', async () => {
    const b = desktopBridge(RELEASE, () => new Promise(() => {}))
    const { flow, state } = setup(b)
    await flow.install() // nothing checked yet: no address
    expect(b.updateDownload).not.toHaveBeenCalled()
    await flow.check()
    void flow.install()
    void flow.install()
    flow.later()
    await flow.quit()
    expect(b.updateDownload).toHaveBeenCalledTimes(1)
    expect(b.windowClose).not.toHaveBeenCalled()
    expect(state.visible).toBe(true)
  })
})

describe('a ready bridge', () => {
  function ready(reply: unknown, download: () => Promise<unknown> = async () => null) {
    let progress: (p: number) => void = () => {}
    return {
      bridge: {
        updateCheck: vi.fn(async () => reply),
        onUpdateProgress: vi.fn((cb: (p: number) => void) => (progress = cb)),
        updateDownload: vi.fn(download),
        updateInstall: vi.fn(async () => {}),
      },
      report: (p: number) => progress(p),
    }
  }

  it.each([
    [{ hasUpdate: true, latest: '3.0.0', notes: 'n' }, true],
    [{ hasUpdate: false, latest: '3.0.0' }, false],
    [{ has_update: true, download_url: 'https://x' }, false],
  ])('%j → shown %s, never forced', async (reply, shown) => {
    const { flow, state } = setup(ready(reply).bridge)
    await flow.check()
    expect(state.visible).toBe(shown)
    expect(state.forceUpdate).toBe(false)
    if (shown) expect(state).toMatchObject({ latestVersion: '3.0.0', releaseNotes: 'n' })
  })

  it('progress is the floor of the percentage, at most 100; "退出软件" installs', async () => {
    const d = deferred<unknown>()
    const r = ready({ hasUpdate: true, latest: '3.0.0' }, () => d.promise)
    const { flow, state } = setup(r.bridge)
    await flow.check()
    void flow.install()
    expect(r.bridge.updateDownload).toHaveBeenCalledWith()
    const seen = [12.9, 50.5, 140].map((p) => (r.report(p), state.progress))
    expect(seen).toEqual([12, 50, 100])
    d.resolve(null)
    await vi.advanceTimersByTimeAsync(0)
    expect(state.progress).toBe(100)
    const other = setup(r.bridge)
    await other.flow.quit()
    expect(r.bridge.updateInstall).toHaveBeenCalledTimes(1)
  })

  it('a failed download toasts like the desktop one', async () => {
    const r = ready({ hasUpdate: true }, () => Promise.reject(new Error('磁盘已满')))
    const { flow, state, deps } = setup(r.bridge)
    await flow.check()
    await flow.install()
    expect(state).toMatchObject({ updating: false, progress: 0 })
    expect(deps.toast).toHaveBeenCalledWith('更新失败：磁盘已满', 'error')
  })
})

describe('the desktop bridge maps the update operations onto local methods', () => {
  it('ShellCheckForUpdate, ShellDownloadAndUpdate {url}, ShellWindowClose; a refusal carries the host text', async () => {
    vi.useRealTimers()
    const net = new FakeNetwork()
    net.on('POST', '/local/ShellCheckForUpdate', json({ ok: true, data: RELEASE }))
    net.on('POST', '/local/ShellDownloadAndUpdate', json({ ok: false, error: '下载地址必须是 https 地址' }, 400))
    net.on('POST', '/local/ShellWindowClose', json({ ok: true, data: null }))
    const b = createDesktopBridge(createCallLocal({ fetch: net.fetch, getToken: () => 't' }))
    expect(await b.updateCheck!()).toEqual(RELEASE)
    await expect(b.updateDownload!('ftp://x')).rejects.toThrow('下载地址必须是 https 地址')
    await b.windowClose!()
    expect(net.requests.map((r) => [r.path, r.body])).toEqual([
      ['/local/ShellCheckForUpdate', '{}'],
      ['/local/ShellDownloadAndUpdate', '{"url":"ftp://x"}'],
      ['/local/ShellWindowClose', '{}'],
    ])
  })
})
