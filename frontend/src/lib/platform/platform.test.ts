import { describe, expect, it, vi } from 'vitest'
import { createPlatform } from './createPlatform'
import type { ShellBridge } from '../../api/shellBridge'
import { createCallLocal } from '../../api/local'
import { FakeNetwork, json } from '../../test/harness'

function bridge(over: Partial<ShellBridge> = {}): ShellBridge {
  return {
    openExternal: vi.fn(async () => {}),
    clipboardRead: vi.fn(async () => 'clip'),
    pickDirectory: vi.fn(async () => '/dir'),
    pickVideoFiles: vi.fn(async () => ['/a.mp4']),
    pickVideoFolder: vi.fn(async () => ['/b.mp4']),
    ...over,
  }
}

function setup(b: ShellBridge | null) {
  const net = new FakeNetwork()
  const log = vi.fn()
  const p = createPlatform({ bridge: () => b, callLocal: createCallLocal({ fetch: net.fetch, getToken: () => 't' }), getBatchConcurrency: () => 5, log })
  return { p, net, log }
}

const boom = () => Promise.reject(new Error('x'))

describe('platform over the bridge', () => {
  it('the desktop profile', () => {
    const { p } = setup(null)
    expect(p).toMatchObject({ isExe: true, downloadConcurrency: 3, homeRedirect: '/login', loginAutoRedirect: false })
    expect(Object.values(p.capabilities).every(Boolean)).toBe(true)
    expect(p.getBatchConcurrency()).toBe(5)
  })

  it.each([
    ['pasteFromClipboard', 'clip', ''],
    ['openDirectoryDialog', '/dir', ''],
    ['selectVideoFiles', ['/a.mp4'], []],
    ['selectVideoFolder', ['/b.mp4'], []],
  ] as const)('%s: value with a bridge, empty without one or on error', async (op, withBridge, fallback) => {
    expect(await setup(bridge()).p[op]()).toEqual(withBridge)
    expect(await setup(null).p[op]()).toEqual(fallback)
    const failing = bridge({ clipboardRead: boom, pickDirectory: boom, pickVideoFiles: boom, pickVideoFolder: boom })
    expect(await setup(failing).p[op]()).toEqual(fallback)
  })

  it('the folder dialog is titled 选择保存目录; a missing bridge logs the clipboard failure', async () => {
    const b = bridge()
    await setup(b).p.openDirectoryDialog()
    expect(b.pickDirectory).toHaveBeenCalledWith('选择保存目录')
    const { p, log } = setup(null)
    await p.pasteFromClipboard()
    expect(log).toHaveBeenCalledWith('壳层不可用，读取剪贴板失败')
  })

  it('openFileLocation and openLogDir let errors through; getAppVersion logs and returns empty', async () => {
    const { p, net, log } = setup(null)
    net.on('POST', '/local/OpenFileLocation', json({ ok: false, error: '文件不存在' }))
    net.on('POST', '/local/OpenLogDir', json({ ok: false, error: '' }))
    net.on('POST', '/local/GetAppVersion', json({ ok: false, error: 'boom' }))
    await expect(p.openFileLocation('/x')).rejects.toThrow('文件不存在')
    await expect(p.openLogDir()).rejects.toThrow('未知错误')
    await expect(p.getAppVersion()).resolves.toBe('')
    expect(log).toHaveBeenCalledWith('获取版本号失败', expect.any(Error))
    expect(JSON.parse(net.requests[0].body!)).toEqual({ path: '/x' })
  })

  it('init starts the background checks without waiting for them', () => {
    let finish!: () => void
    const checks = vi.fn(() => new Promise<void>((r) => (finish = r)))
    const p = createPlatform({ bridge: () => null, callLocal: vi.fn(), getBatchConcurrency: () => 3, startupChecks: checks })
    expect(p.init()).toBeUndefined()
    expect(checks).toHaveBeenCalledTimes(1)
    finish()
  })
})
