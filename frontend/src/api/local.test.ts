import { describe, expect, it } from 'vitest'
import { createCallLocal } from './local'
import { LocalError } from './errors'
import { FakeNetwork, json } from '../test/harness'
import { createDesktopBridge, resolveShellBridge } from './shellBridge'
import { createHostCredentialStore } from './credentials'

function setup(token = 'f'.repeat(64)) {
  const net = new FakeNetwork()
  return { net, callLocal: createCallLocal({ fetch: net.fetch, getToken: () => token }) }
}

describe('callLocal', () => {
  it('posts the JSON body with the injected bearer and returns data', async () => {
    const { net, callLocal } = setup('abc')
    net.on('POST', '/local/ProbeVideoMeta', json({ ok: true, data: { width: 1 } }))
    await expect(callLocal('ProbeVideoMeta', { url: 'u', headers: null })).resolves.toEqual({ width: 1 })
    expect(net.requests[0].headers.authorization).toBe('Bearer abc')
    expect(net.requests[0].headers['content-type']).toBe('application/json')
    expect(net.requests[0].body).toBe('{"url":"u","headers":null}')
  })

  it('sends "{}" when there is no body and an empty bearer without a token', async () => {
    const { net, callLocal } = setup('')
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1.2' }))
    await callLocal('GetAppVersion')
    expect(net.requests[0].body).toBe('{}')
    expect(net.requests[0].headers.authorization).toBe('Bearer')
  })

  it.each([
    ['error text passed unchanged', { ok: false, error: 'HTTP|404|Not Found' }, 200, 'HTTP|404|Not Found'],
    ['empty error', { ok: false, error: '' }, 200, '未知错误'],
    ['missing error on a 404 envelope', { ok: false }, 404, '未知错误'],
    ['refused token (401 envelope)', { ok: false, error: 'unauthorized' }, 401, 'unauthorized'],
  ])('%s', async (_n, body, status, message) => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/Download', json(body, status))
    const err: any = await callLocal('Download', {}).catch((e: any) => e)
    expect(err).toBeInstanceOf(LocalError)
    expect(err.message).toBe(message)
  })

  it('transport failures surface unchanged', async () => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/OpenLogDir', () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(callLocal('OpenLogDir')).rejects.toThrow(new TypeError('Failed to fetch'))
  })
})

describe('shell bridge', () => {
  it.each([
    ['a ready host object wins', { ready: { openExternal() {} }, shell: 'desktop' }, 'ready'],
    ['the desktop host gets the local-method bridge', { ready: undefined, shell: 'desktop' }, 'desktop'],
    ['any other shell has no bridge', { ready: undefined, shell: 'browser' }, 'none'],
    ['no injected global has no bridge', { ready: undefined, shell: undefined }, 'none'],
  ])('%s', (_n, opts, expected) => {
    const { callLocal } = setup()
    const b = resolveShellBridge({ ...opts, callLocal })
    if (expected === 'none') expect(b).toBeNull()
    else if (expected === 'ready') expect(b).toBe(opts.ready)
    else expect(typeof b?.pickDirectory).toBe('function')
  })

  it.each([
    ['openExternal', (b: ReturnType<typeof createDesktopBridge>) => b.openExternal('https://x'), 'ShellOpenExternal', { url: 'https://x' }, null, undefined],
    ['clipboardRead', (b: ReturnType<typeof createDesktopBridge>) => b.clipboardRead(), 'ShellClipboardRead', {}, 'text', 'text'],
    ['pickDirectory', (b: ReturnType<typeof createDesktopBridge>) => b.pickDirectory('选择保存目录'), 'ShellPickDirectory', { title: '选择保存目录' }, '/home/u/v', '/home/u/v'],
    ['pickDirectory from the save folder', (b: ReturnType<typeof createDesktopBridge>) => b.pickDirectory('选择保存目录', '/home/u/下载'), 'ShellPickDirectory', { title: '选择保存目录', startDir: '/home/u/下载' }, '/home/u/v', '/home/u/v'],
    ['pickVideoFiles', (b: ReturnType<typeof createDesktopBridge>) => b.pickVideoFiles(), 'ShellPickVideoFiles', {}, ['/a.mp4'], ['/a.mp4']],
    ['pickVideoFolder null list', (b: ReturnType<typeof createDesktopBridge>) => b.pickVideoFolder(), 'ShellPickVideoFolder', {}, null, []],
    ['notify', (b: ReturnType<typeof createDesktopBridge>) => b.notify!('批量下载完成', '成功 2 个，失败 0 个'), 'ShellNotify', { title: '批量下载完成', body: '成功 2 个，失败 0 个' }, null, undefined],
    ['saveTextFile', (b: ReturnType<typeof createDesktopBridge>) => b.saveTextFile!('导出失败链接', 'a.csv', 'x\r\n'), 'ShellSaveTextFile', { title: '导出失败链接', name: 'a.csv', text: 'x\r\n' }, '/home/u/a.csv', '/home/u/a.csv'],
    ['saveTextFile cancelled', (b: ReturnType<typeof createDesktopBridge>) => b.saveTextFile!('导出失败链接', 'a.csv', 'x'), 'ShellSaveTextFile', { title: '导出失败链接', name: 'a.csv', text: 'x' }, '', ''],
  ])('desktop %s calls %s', async (_n, call, method, body, data, result) => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/' + method, json({ ok: true, data }))
    await expect(call(createDesktopBridge(callLocal))).resolves.toEqual(result)
    expect(JSON.parse(net.requests[0].body!)).toEqual(body)
  })
})

describe('host credential store', () => {
  it('store / load / remove map onto the ShellSecret methods', async () => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/ShellSecretStore', json({ ok: true, data: false }))
    net.on('POST', '/local/ShellSecretLoad', json({ ok: true, data: { available: true, password: 'pw' } }))
    net.on('POST', '/local/ShellSecretDelete', json({ ok: true, data: null }))
    const creds = createHostCredentialStore(callLocal)
    await expect(creds.store('alice', 'pw')).resolves.toBe(false)
    await expect(creds.load('alice')).resolves.toEqual({ available: true, password: 'pw' })
    await creds.remove('alice')
    expect(net.requests.map((r) => JSON.parse(r.body!))).toEqual([
      { account: 'alice', password: 'pw' },
      { account: 'alice' },
      { account: 'alice' },
    ])
  })
})
