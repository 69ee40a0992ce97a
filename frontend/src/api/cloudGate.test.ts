import { afterEach, describe, expect, it, vi } from 'vitest'
import { MAX_CLOUD_IN_FLIGHT, createApiRequest } from './http'
import { createCloudApi } from './cloud'
import { createMemoryStorage } from './storage'
import { FakeNetwork, envelope } from '../test/harness'

/** Answers each request of a path only when the test says so, in any order. */
function heldNetwork() {
  const net = new FakeNetwork()
  const held: { path: string; body: string | undefined; answer: (r: Response) => void }[] = []
  const hold = (req: { path: string; body: string | undefined; signal?: AbortSignal }) =>
    new Promise<Response>((r, reject) => {
      held.push({ path: req.path, body: req.body, answer: r })
      req.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
    })
  net.always('GET', /^\/api\//, hold)
  net.always('POST', /^\/api\//, hold)
  const answer = (path: string, reply: Response = envelope(path)) => {
    const at = held.findIndex((h) => h.path === path)
    expect(at, 'request ' + path + ' was sent').toBeGreaterThanOrEqual(0)
    held.splice(at, 1)[0].answer(reply)
  }
  return { net, held, answer }
}

function setup(timers = false) {
  const { net, held, answer } = heldNetwork()
  const apiRequest = createApiRequest({ fetch: net.fetch, storage: createMemoryStorage({}), ...(timers ? { combinedTimeout: null } : {}) })
  return { net, held, answer, apiRequest, cloud: createCloudApi(apiRequest) }
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}
const sentPaths = (net: FakeNetwork) => net.requests.map((r) => r.path)

afterEach(() => {
  vi.useRealTimers()
})

describe('cloud gate', () => {
  it('holds a fifth cloud request in the page until one of four ends, failures included', async () => {
    expect(MAX_CLOUD_IN_FLIGHT).toBe(4)
    const { net, answer, apiRequest } = setup()
    const calls = [1, 2, 3, 4, 5, 6].map((i) => apiRequest('GET', '/api/r' + i).catch((e: Error) => e.message))
    await flush()
    expect(sentPaths(net)).toEqual(['/api/r1', '/api/r2', '/api/r3', '/api/r4'])
    answer('/api/r2', envelope(null, 500, 'boom'))
    await flush()
    expect(sentPaths(net)).toEqual(['/api/r1', '/api/r2', '/api/r3', '/api/r4', '/api/r5'])
    answer('/api/r1', new Response('bad', { status: 502 }))
    await flush()
    expect(sentPaths(net)).toHaveLength(6)
    for (const p of ['/api/r3', '/api/r4', '/api/r5', '/api/r6']) answer(p)
    expect(await Promise.all(calls)).toEqual(['请求失败: HTTP 502', 'boom', '/api/r3', '/api/r4', '/api/r5', '/api/r6'])
  })

  it('sends user-started requests ahead of background traces, and keeps one slot free of background work', async () => {
    const { net, answer, apiRequest, cloud } = setup()
    const traceUrls = () => net.requests.filter((r) => r.path === '/api/client/trace').map((r) => JSON.parse(r.body!).url)
    const traces = ['a', 'b', 'c', 'd', 'e', 'f'].map((u) => cloud.trace(u, { background: true }))
    await flush()
    expect(traceUrls()).toEqual(['a', 'b', 'c'])
    const info = cloud.userInfo() // the slot background work leaves: out at once
    await flush()
    expect(sentPaths(net)[3]).toBe('/api/client/user/info')
    const records = apiRequest('GET', '/api/client/trace/records?page=1&page_size=15')
    const homeTrace = cloud.trace('home')
    await flush()
    expect(net.requests).toHaveLength(4)
    answer('/api/client/trace') // trace a ends: the user line goes first
    await flush()
    expect(sentPaths(net)[4]).toBe('/api/client/trace/records?page=1&page_size=15')
    answer('/api/client/trace') // b
    await flush()
    expect(traceUrls()).toEqual(['a', 'b', 'c', 'home'])
    answer('/api/client/user/info') // c and the home trace in flight: one background slot free
    await flush()
    expect(traceUrls()).toEqual(['a', 'b', 'c', 'home', 'd'])
    answer('/api/client/trace/records?page=1&page_size=15')
    await flush()
    expect(traceUrls()).toEqual(['a', 'b', 'c', 'home', 'd', 'e'])
    answer('/api/client/trace') // c: three background in flight would be d, e and f
    await flush()
    expect(traceUrls()).toEqual(['a', 'b', 'c', 'home', 'd', 'e', 'f'])
    for (let i = 0; i < 4; i++) answer('/api/client/trace') // home, d, e, f
    await Promise.all([...traces, info, records, homeTrace])
  })

  it('never lets background work hold every slot: three go, the rest wait however long they take', async () => {
    const { net, answer, cloud } = setup()
    const traces = Array.from({ length: 10 }, (_, i) => cloud.trace('t' + i, { background: true }))
    await flush()
    expect(net.requests).toHaveLength(MAX_CLOUD_IN_FLIGHT - 1)
    for (let i = 0; i < 10; i++) {
      answer('/api/client/trace')
      await flush()
      expect(net.requests.length - (i + 1)).toBeLessThanOrEqual(MAX_CLOUD_IN_FLIGHT - 1)
    }
    await Promise.all(traces)
  })

  it('a cancel while waiting leaves the line at once with 已取消 and sends nothing', async () => {
    const { net, answer, apiRequest } = setup()
    for (let i = 1; i <= 4; i++) void apiRequest('GET', '/api/busy' + i)
    const ctl = new AbortController()
    const waiting: Promise<any> = apiRequest('GET', '/api/waiting', undefined, { signal: ctl.signal }).catch((e) => e)
    const after = apiRequest('GET', '/api/after')
    await flush()
    ctl.abort()
    const err = await waiting
    expect(err.name).toBe('AbortError')
    expect(err.message).toBe('已取消')
    answer('/api/busy1')
    await flush()
    expect(sentPaths(net)).toEqual(['/api/busy1', '/api/busy2', '/api/busy3', '/api/busy4', '/api/after'])
    answer('/api/after')
    await expect(after).resolves.toBe('/api/after')
  })

  it('the time limit counts from sending, not from joining the line', async () => {
    vi.useFakeTimers()
    const { net, answer, apiRequest } = setup(true)
    for (let i = 1; i <= 4; i++) void apiRequest('GET', '/api/busy' + i, undefined, { timeoutMs: 100_000 })
    const late: Promise<any> = apiRequest('GET', '/api/late', undefined, { timeoutMs: 1000 }).catch((e) => e)
    await vi.advanceTimersByTimeAsync(5000)
    expect(sentPaths(net)).not.toContain('/api/late')
    answer('/api/busy1')
    await vi.advanceTimersByTimeAsync(999)
    expect(sentPaths(net)).toContain('/api/late')
    expect(net.requests.at(-1)!.signal?.aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await late).message).toBe('请求超时')
  })

  it('leaves requests outside /api/ alone', async () => {
    const net = new FakeNetwork()
    net.always('GET', /^\/api\//, () => new Promise<Response>(() => {}))
    net.on('GET', '/uploads/a.png', envelope('img'))
    const apiRequest = createApiRequest({ fetch: net.fetch, storage: createMemoryStorage({}) })
    for (let i = 0; i < 4; i++) void apiRequest('GET', '/api/hang' + i)
    await expect(apiRequest('GET', '/uploads/a.png')).resolves.toBe('img')
  })
})
