import { afterEach, describe, expect, it, vi } from 'vitest'
import { CALL_HEADER, HOST_GONE_MS, LocalTransportError, createCallLocal } from './local'
import type { CallEvents } from './local'
import { LocalError } from './errors'
import { FakeNetwork, json } from '../test/harness'

/** The event stream as the deferred form sees it, driven by hand. */
class FakeEvents implements CallEvents {
  connected = true
  private handlers = new Map<string, ((v: unknown) => void)[]>()
  private hooks: ((c: boolean) => void)[] = []
  subscribeEvent(name: string, h: (v: unknown) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), h])
    return () => {}
  }
  onConnection(h: (c: boolean) => void) {
    this.hooks.push(h)
    return () => {}
  }
  emit(name: string, value: unknown) {
    for (const h of this.handlers.get(name) ?? []) h(value)
  }
  setConnected(c: boolean) {
    this.connected = c
    for (const h of this.hooks) h(c)
  }
}

function setup() {
  const net = new FakeNetwork()
  const events = new FakeEvents()
  let n = 0
  const callLocal = createCallLocal({ fetch: net.fetch, getToken: () => 'tok', events, newCallId: () => 'id' + ++n })
  return { net, events, callLocal }
}

const accepted = (id: string, host = 'h1') => json({ ok: true, accepted: id, host }, 202)
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0))
}
async function outcome(p: Promise<unknown>) {
  return p.then(
    (value) => ({ value }),
    (err: any) => ({ error: err?.constructor?.name, message: err?.message }),
  )
}

afterEach(() => {
  vi.useRealTimers()
})

describe('deferred callLocal', () => {
  it.each([
    ['data', { ok: true, data: '/v/a.mp4' }],
    ['null data', { ok: true, data: null }],
    ['error text', { ok: false, error: 'HTTP|404|Not Found' }],
    ['empty error', { ok: false, error: '' }],
    ['cancelled', { ok: false, error: 'CANCELLED|下载已取消' }],
  ])('ends with the same value or error as the blocking form: %s', async (_n, envelope) => {
    const { net, events, callLocal } = setup()
    events.connected = false
    net.on('POST', '/local/Download', json(envelope))
    const blocking = await outcome(callLocal('Download', { TaskID: 't' }))
    expect(net.requests[0].headers[CALL_HEADER.toLowerCase()]).toBeUndefined()

    events.connected = true
    net.on('POST', '/local/Download', (req) => {
      expect(req.headers[CALL_HEADER.toLowerCase()]).toBe('id1')
      expect(req.body).toBe('{"TaskID":"t"}')
      expect(req.headers.authorization).toBe('Bearer tok')
      return accepted('id1')
    })
    const p = outcome(callLocal('Download', { TaskID: 't' }))
    await flush()
    events.emit('local:result', { call: 'id1', ...envelope })
    expect(await p).toEqual(blocking)
  })

  it('takes an outcome event that arrives before the 202', async () => {
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/ProbeVideoMeta', () => {
      events.emit('local:result', { call: 'id1', ok: true, data: { width: 720 } })
      return accepted('id1')
    })
    await expect(callLocal('ProbeVideoMeta', { url: 'u' })).resolves.toEqual({ width: 720 })
  })

  it('ignores outcomes of other calls', async () => {
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/FetchAwemeID', accepted('id1'))
    const p = outcome(callLocal('FetchAwemeID', {}))
    await flush()
    events.emit('local:result', { call: 'other', ok: true, data: 'x' })
    events.emit('local:result', { ok: true, data: 'y' })
    events.emit('local:result', { call: 'id1', ok: true, data: '7' })
    expect(await p).toEqual({ value: '7' })
  })

  it.each([
    ['finished', [{ ok: true, data: '/v/a.mp4' }], { value: '/v/a.mp4' }],
    ['finished with an error', [{ ok: false, error: '' }], { error: 'LocalError', message: '未知错误' }],
    ['still running, then its event', ['running', { ok: true, data: '/v/b.mp4' }], { value: '/v/b.mp4' }],
    ['never arrived', ['unknown'], { error: 'TypeError', message: 'Failed to fetch' }],
  ])('a lost 202 is looked up: %s', async (_n, answers, expected) => {
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/Download', () => Promise.reject(new TypeError('Failed to fetch')))
    net.on('POST', '/local/LocalCallResults', (req) => {
      expect(JSON.parse(req.body!)).toEqual({ calls: ['id1'] })
      expect(req.headers[CALL_HEADER.toLowerCase()]).toBeUndefined()
      return json({ ok: true, data: { host: 'h1', results: { id1: answers[0] } } })
    })
    const p = outcome(callLocal('Download', {}))
    await flush()
    if (answers.length > 1) events.emit('local:result', { call: 'id1', ...(answers[1] as object) })
    expect(await p).toEqual(expected)
  })

  it('a lost 202 with the host unreachable fails as the blocking call would', async () => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/Download', () => Promise.reject(new TypeError('Failed to fetch')))
    net.on('POST', '/local/LocalCallResults', () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(callLocal('Download', {})).rejects.toThrow(new TypeError('Failed to fetch'))
  })

  it.each([
    ['finished while the stream was down', { id1: { ok: true, data: 'p1' } }, 'h1', { value: 'p1' }],
    ['failed while the stream was down', { id1: { ok: false, error: 'FS|磁盘已满' } }, 'h1', { error: 'LocalError', message: 'FS|磁盘已满' }],
    ['unknown to the host', { id1: 'unknown' }, 'h1', { error: 'LocalTransportError', message: '本地服务连接已断开' }],
    ['host restarted', { id1: 'unknown' }, 'h2', { error: 'LocalTransportError', message: '本地服务连接已断开' }],
    ['another host that claims it', { id1: { ok: true, data: 'p1' } }, 'h2', { error: 'LocalTransportError', message: '本地服务连接已断开' }],
  ])('on reconnect, pending calls are looked up: %s', async (_n, results, host, expected) => {
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/Download', accepted('id1'))
    const p = outcome(callLocal('Download', {}))
    await flush()
    events.setConnected(false)
    net.on('POST', '/local/LocalCallResults', (req) => {
      expect(JSON.parse(req.body!)).toEqual({ calls: ['id1'] })
      return json({ ok: true, data: { host, results } })
    })
    events.setConnected(true)
    expect(await p).toEqual(expected)
  })

  it('a call still running at reconnect finishes through its event', async () => {
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/Download', accepted('id1'))
    const p = outcome(callLocal('Download', {}))
    await flush()
    events.setConnected(false)
    net.on('POST', '/local/LocalCallResults', json({ ok: true, data: { host: 'h1', results: { id1: 'running' } } }))
    events.setConnected(true)
    await flush()
    events.emit('local:result', { call: 'id1', ok: true, data: 'late' })
    expect(await p).toEqual({ value: 'late' })
  })

  it('a 202 that comes after the stream dropped and came back looks its call up', async () => {
    const { net, events, callLocal } = setup()
    let answer: (r: Response) => void = () => {}
    net.on('POST', '/local/Download', () => new Promise<Response>((r) => (answer = r)))
    const p = outcome(callLocal('Download', {}))
    await flush()
    events.setConnected(false)
    events.setConnected(true) // nothing accepted yet: nothing to ask
    net.on('POST', '/local/LocalCallResults', json({ ok: true, data: { host: 'h1', results: { id1: { ok: true, data: 'p' } } } }))
    answer(accepted('id1'))
    expect(await p).toEqual({ value: 'p' })
  })

  it('fails pending calls within 5 s when the stream cannot come back', async () => {
    vi.useFakeTimers()
    const { net, events, callLocal } = setup()
    net.on('POST', '/local/Download', accepted('id1'))
    net.on('POST', '/local/CommitDownloadOnly', accepted('id2'))
    const a = outcome(callLocal('Download', {}))
    const b = outcome(callLocal('CommitDownloadOnly', {}))
    await vi.advanceTimersByTimeAsync(0)
    events.setConnected(false)
    let settled = 0
    void a.then(() => settled++)
    void b.then(() => settled++)
    await vi.advanceTimersByTimeAsync(HOST_GONE_MS - 1)
    expect(settled).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(await a).toEqual({ error: 'LocalTransportError', message: '本地服务连接已断开' })
    expect(await b).toEqual({ error: 'LocalTransportError', message: '本地服务连接已断开' })
    expect(new LocalTransportError()).toBeInstanceOf(TypeError)
  })

  it('uses the blocking form while the stream is not connected, and for the quick methods always', async () => {
    const { net, events, callLocal } = setup()
    events.connected = false
    net.on('POST', '/local/Download', json({ ok: true, data: '/a' }))
    await expect(callLocal('Download', {})).resolves.toBe('/a')
    events.connected = true
    net.on('POST', '/local/CancelDownloadByID', json({ ok: true, data: null }))
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1.0' }))
    await expect(callLocal('CancelDownloadByID', { task_id: 't' })).resolves.toBeNull()
    await expect(callLocal('GetAppVersion')).resolves.toBe('1.0')
    expect(net.requests.map((r) => r.headers[CALL_HEADER.toLowerCase()])).toEqual([undefined, undefined, undefined])
  })

  it('tells the caller the id of a deferred call before it goes out, and nothing for a blocking one', async () => {
    const { net, events, callLocal } = setup()
    const seen: string[] = []
    const onCallId = (id: string) => {
      // Known before the request is on its way, so a page that goes away meanwhile still has it.
      expect(net.requests).toHaveLength(seen.length)
      seen.push(id)
    }
    net.on('POST', '/local/Download', accepted('id1'))
    const p = callLocal('Download', {}, { onCallId })
    await flush()
    events.emit('local:result', { call: 'id1', ok: true, data: '/a' })
    await expect(p).resolves.toBe('/a')

    events.connected = false
    net.on('POST', '/local/Download', json({ ok: true, data: '/b' }))
    await expect(callLocal('Download', {}, { onCallId })).resolves.toBe('/b')
    net.on('POST', '/local/CancelDownloadByID', json({ ok: true, data: null }))
    events.connected = true
    await callLocal('CancelDownloadByID', { task_id: 't' }, { onCallId })
    expect(seen).toEqual(['id1'])

    // A throwing hook does not stop the call.
    net.on('POST', '/local/Download', accepted('id2'))
    const q = callLocal('Download', {}, { onCallId: () => { throw new Error('bookkeeping') } })
    await flush()
    events.emit('local:result', { call: 'id2', ok: true, data: '/c' })
    await expect(q).resolves.toBe('/c')
  })

  it.each([
    ['bad id', 400, { error: '调用编号无效', ok: false }, '调用编号无效'],
    ['unknown method', 404, { error: '未知方法: Download', ok: false }, '未知方法: Download'],
    ['refused token', 401, { error: '未授权', ok: false }, '未授权'],
    ['an older host answering in the blocking form', 200, { ok: false, error: '' }, '未知错误'],
  ])('a reply other than 202 settles the call as the blocking form would: %s', async (_n, status, body, message) => {
    const { net, callLocal } = setup()
    net.on('POST', '/local/Download', json(body, status))
    const err: any = await callLocal('Download', {}).catch((e) => e)
    expect(err).toBeInstanceOf(LocalError)
    expect(err.message).toBe(message)
  })
})
