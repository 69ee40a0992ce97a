import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApiRequest, runtimeCombinedTimeout } from './http'
import { createCloudApi } from './cloud'
import { ApiError } from './errors'
import { createMemoryStorage } from './storage'
import { FakeNetwork, envelope, json } from '../test/harness'

function setup(opts: { token?: string; timers?: boolean } = {}) {
  const net = new FakeNetwork()
  const storage = createMemoryStorage(opts.token ? { web_client_token: opts.token } : {})
  const apiRequest = createApiRequest({
    fetch: net.fetch,
    storage,
    ...(opts.timers ? { combinedTimeout: null } : {}),
  })
  return { net, storage, apiRequest, cloud: createCloudApi(apiRequest) }
}

afterEach(() => {
  vi.useRealTimers()
})

describe('apiRequest replies', () => {
  it.each([
    ['non-2xx status', () => new Response('oops', { status: 502 }), 'http', '请求失败: HTTP 502'],
    ['body not JSON', () => new Response('<html>', { status: 200 }), 'badResponse', '服务端响应异常'],
    ['code 401', () => envelope(null, 401, 'token expired'), 'unauthorized', '登录已过期'],
    ['other code with msg', () => envelope(null, 500, '积分不足，请充值'), 'service', '积分不足，请充值'],
    ['other code without msg', () => envelope(null, 403, ''), 'service', '请求失败'],
  ])('%s fails with its message', async (_name, reply, kind, message) => {
    const { net, apiRequest } = setup({ token: 't1' })
    net.on('GET', '/api/x', reply)
    const err: any = await apiRequest('GET', '/api/x').catch((e: any) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err.kind).toBe(kind)
    expect(err.message).toBe(message)
  })

  it('code 401 removes the stored token even when the caller ignores the error', async () => {
    const { net, storage, apiRequest } = setup({ token: 'abc' })
    net.on('GET', '/api/client/user/info', envelope(null, 401))
    await apiRequest('GET', '/api/client/user/info').catch(() => {})
    expect(storage.getItem('web_client_token')).toBeNull()
  })

  it.each([
    ['sent without a token', undefined],
    ['sent with an older token', 'old'],
  ])('a 401 to a request %s leaves the session signed in meanwhile', async (_name, sent) => {
    const { net, storage, apiRequest } = setup({ token: sent })
    net.on('GET', '/api/client/config/ffmpeg-runtime', () => {
      storage.setItem('web_client_token', 'fresh')
      return envelope(null, 401)
    })
    const err: any = await apiRequest('GET', '/api/client/config/ffmpeg-runtime').catch((e: any) => e)
    expect(err.kind).toBe('unauthorized')
    expect(storage.getItem('web_client_token')).toBe('fresh')
  })

  it('other failures keep the token', async () => {
    const { net, storage, apiRequest } = setup({ token: 'abc' })
    net.on('GET', '/api/x', envelope(null, 500, 'x'))
    await apiRequest('GET', '/api/x').catch(() => {})
    expect(storage.getItem('web_client_token')).toBe('abc')
  })

  it('returns data and sends JSON with the bearer token', async () => {
    const { net, apiRequest } = setup({ token: 'tok' })
    net.on('POST', '/api/y', envelope({ a: 1 }))
    await expect(apiRequest('POST', '/api/y', { b: 2 })).resolves.toEqual({ a: 1 })
    const req = net.requests[0]
    expect(req.headers).toMatchObject({
      accept: 'application/json',
      'content-type': 'application/json',
      authorization: 'Bearer tok',
    })
    expect(req.body).toBe('{"b":2}')
  })

  it('sends no Authorization and no body when signed out and no body is given', async () => {
    const { net, apiRequest } = setup()
    net.on('GET', '/api/z', envelope(1))
    await apiRequest('GET', '/api/z')
    expect(net.requests[0].headers.authorization).toBeUndefined()
    expect(net.requests[0].body).toBeUndefined()
  })
})

describe('apiRequest cancellation and time limits', () => {
  it('an already cancelled signal fails at once without a request', async () => {
    const { net, apiRequest } = setup()
    const ctl = new AbortController()
    ctl.abort()
    const err: any = await apiRequest('GET', '/api/x', undefined, { signal: ctl.signal }).catch((e: any) => e)
    expect(err.name).toBe('AbortError')
    expect(err.message).toBe('已取消')
    expect(net.requests).toHaveLength(0)
  })

  function hangingUntilAborted(req: { signal?: AbortSignal }): Promise<Response> {
    return new Promise((_, reject) => {
      req.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
    })
  }

  it.each([
    [undefined, 40_000],
    [60_000, 60_000],
  ])('timer fallback: timeoutMs %s aborts after %i ms with 请求超时', async (timeoutMs, limit) => {
    vi.useFakeTimers()
    const { net, apiRequest } = setup({ timers: true })
    net.on('GET', '/api/slow', (req) => hangingUntilAborted(req))
    const p: Promise<any> = apiRequest('GET', '/api/slow', undefined, { timeoutMs }).catch((e: any) => e)
    await vi.advanceTimersByTimeAsync(limit - 1)
    expect(net.requests[0].signal?.aborted).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    const err: any = await p
    expect(err).toBeInstanceOf(ApiError)
    expect(err.kind).toBe('timeout')
    expect(err.message).toBe('请求超时')
  })

  it('timer fallback: the timer is released when the request ends', async () => {
    vi.useFakeTimers()
    const { net, apiRequest } = setup({ timers: true })
    net.on('GET', '/api/ok', envelope(1))
    await apiRequest('GET', '/api/ok')
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each([['runtime combined signal', false], ['timer fallback', true]])(
    '%s: cancelling mid-request aborts it with 已取消',
    async (_n, timers) => {
      const { net, apiRequest } = setup({ timers })
      net.on('GET', '/api/slow', (req) => hangingUntilAborted(req))
      const ctl = new AbortController()
      const p: Promise<any> = apiRequest('GET', '/api/slow', undefined, { signal: ctl.signal }).catch((e: any) => e)
      await Promise.resolve()
      ctl.abort()
      const err: any = await p
      expect(net.requests[0].signal?.aborted).toBe(true)
      if (timers) expect(err.message).toBe('已取消')
      else expect(err.name).toBe('AbortError')
    },
  )

  it('the runtime offers combined time-out signals here', () => {
    expect(runtimeCombinedTimeout()).not.toBeNull()
  })
})

describe('named cloud calls', () => {
  it.each([
    ['login', (c: ReturnType<typeof createCloudApi>) => c.login('u', 'p'), 'POST', '/api/client/auth/login', { username: 'u', password: 'p' }],
    ['register', (c: ReturnType<typeof createCloudApi>) => c.register('u', 'p', '139', 'PC'), 'POST', '/api/client/auth/register', { username: 'u', password: 'p', phone: '139', promo_code: 'PC' }],
    ['logout', (c: ReturnType<typeof createCloudApi>) => c.logout(), 'POST', '/api/client/auth/logout', {}],
    ['userInfo', (c: ReturnType<typeof createCloudApi>) => c.userInfo(), 'GET', '/api/client/user/info', undefined],
    ['trace', (c: ReturnType<typeof createCloudApi>) => c.trace('https://v.douyin.com/x'), 'POST', '/api/client/trace', { url: 'https://v.douyin.com/x' }],
    ['changePassword', (c: ReturnType<typeof createCloudApi>) => c.changePassword('a', 'b'), 'PUT', '/api/client/user/password', { old_password: 'a', new_password: 'b' }],
    ['pointRecords default page', (c: ReturnType<typeof createCloudApi>) => c.pointRecords(), 'GET', '/api/client/point/records?page=1&page_size=20', undefined],
    ['traceRecords', (c: ReturnType<typeof createCloudApi>) => c.traceRecords(3, 15), 'GET', '/api/client/trace/records?page=3&page_size=15', undefined],
    ['exeBanner', (c: ReturnType<typeof createCloudApi>) => c.exeBanner(), 'GET', '/api/client/config/exe-banner', undefined],
    ['ffmpegRuntime', (c: ReturnType<typeof createCloudApi>) => c.ffmpegRuntime(), 'GET', '/api/client/config/ffmpeg-runtime', undefined],
    ['payConfig', (c: ReturnType<typeof createCloudApi>) => c.payConfig(), 'GET', '/api/client/pay/config', undefined],
    ['payCreate', (c: ReturnType<typeof createCloudApi>) => c.payCreate({ order_type: 'points', points: 100 }), 'POST', '/api/client/hostingpay/create', { order_type: 'points', points: 100 }],
    ['payStatus encodes the id', (c: ReturnType<typeof createCloudApi>) => c.payStatus('A&B 1'), 'GET', '/api/client/hostingpay/status?order_no=A%26B%201', undefined],
  ])('%s', async (_n, call, method, path, body) => {
    const { net, cloud } = setup()
    net.on(method, path, envelope({}))
    await call(cloud)
    expect(net.requests[0].body === undefined ? undefined : JSON.parse(net.requests[0].body)).toEqual(body)
  })

  it('trace passes the caller signal through', async () => {
    const { net, cloud } = setup()
    net.on('POST', '/api/client/trace', () => json({ code: 200, data: { title: 't' } }))
    const ctl = new AbortController()
    await cloud.trace('u', { signal: ctl.signal })
    ctl.abort()
    expect(net.requests[0].signal?.aborted).toBe(true)
  })
})
