import { ApiError, MSG_CANCELLED, MSG_SESSION_EXPIRED, MSG_TIMEOUT } from './errors'
import type { KeyValueStorage } from './storage'
import { KEY_TOKEN } from './storageKeys'

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>

export interface RequestOptions {
  signal?: AbortSignal
  timeoutMs?: number
  /** Work the user did not start just now (a batch's traces): waits behind everything else for a slot. */
  background?: boolean
}

export type ApiRequest = <T = unknown>(method: string, path: string, body?: unknown, opts?: RequestOptions) => Promise<T>

export interface ApiClientDeps {
  fetch: FetchLike
  storage: KeyValueStorage
  /**
   * Combined time-out signal of the runtime (AbortSignal.any + AbortSignal.timeout).
   * Null selects the timer fallback; tests use that to drive time with fake timers.
   */
  combinedTimeout?: ((ms: number, signal?: AbortSignal) => AbortSignal) | null
  setTimeout?: typeof setTimeout
  clearTimeout?: typeof clearTimeout
  /** Cloud requests (/api/) in flight at once, page-wide; the rest wait in the page. */
  maxCloudInFlight?: number
}

export const DEFAULT_TIMEOUT_MS = 40_000
/**
 * The web view opens at most six connections to the host, and one is the event stream: holding
 * cloud calls to four always leaves one for local calls such as a cancel.
 */
export const MAX_CLOUD_IN_FLIGHT = 4

interface Waiter {
  background: boolean
  start: () => void
}

/**
 * Slots for cloud requests: user-started waiters go ahead of background ones, each line in order,
 * and background work never takes the last slot, so what the user starts goes out at once even
 * while a batch keeps its traces waiting on a slow cloud.
 */
export function createCloudGate(limit: number) {
  const backgroundLimit = Math.max(1, limit - 1)
  let inFlight = 0
  let backgroundInFlight = 0
  const user: Waiter[] = []
  const background: Waiter[] = []

  function next() {
    while (inFlight < limit) {
      const w = user.shift() ?? (backgroundInFlight < backgroundLimit ? background.shift() : undefined)
      if (!w) return
      inFlight++
      if (w.background) backgroundInFlight++
      w.start()
    }
  }

  return {
    /** Resolves with a release function once a slot is free; a cancel while waiting leaves the line at once. */
    acquire(isBackground: boolean, signal?: AbortSignal): Promise<() => void> {
      return new Promise((resolve, reject) => {
        let released = false
        const release = () => {
          if (released) return
          released = true
          inFlight--
          if (isBackground) backgroundInFlight--
          next()
        }
        const line = isBackground ? background : user
        const waiter: Waiter = {
          background: isBackground,
          start: () => {
            signal?.removeEventListener('abort', onAbort)
            resolve(release)
          },
        }
        const onAbort = () => {
          const at = line.indexOf(waiter)
          if (at >= 0) line.splice(at, 1)
          reject(abortError())
        }
        signal?.addEventListener('abort', onAbort, { once: true })
        line.push(waiter)
        next()
      })
    },
    get inFlight() {
      return inFlight
    },
    get waiting() {
      return user.length + background.length
    },
  }
}

function isCloudPath(path: string): boolean {
  return path.startsWith('/api/')
}

export function runtimeCombinedTimeout(): ((ms: number, signal?: AbortSignal) => AbortSignal) | null {
  const AS = globalThis.AbortSignal as typeof AbortSignal & { any?: (s: AbortSignal[]) => AbortSignal }
  if (!AS || typeof AS.timeout !== 'function' || typeof AS.any !== 'function') return null
  return (ms, signal) => (signal ? AS.any!([signal, AS.timeout(ms)]) : AS.timeout(ms))
}

function abortError(): DOMException {
  return new DOMException(MSG_CANCELLED, 'AbortError')
}

/** Builds `apiRequest`: one cloud call through the local proxy, unwrapped from the {code,msg,data} envelope. */
export function createApiRequest(deps: ApiClientDeps): ApiRequest {
  const setT = deps.setTimeout ?? globalThis.setTimeout
  const clearT = deps.clearTimeout ?? globalThis.clearTimeout
  const combined = deps.combinedTimeout === undefined ? runtimeCombinedTimeout() : deps.combinedTimeout
  const gate = createCloudGate(deps.maxCloudInFlight ?? MAX_CLOUD_IN_FLIGHT)

  return async function apiRequest<T>(method: string, path: string, body?: unknown, opts: RequestOptions = {}): Promise<T> {
    const callerSignal = opts.signal
    if (callerSignal?.aborted) throw abortError()
    if (!isCloudPath(path)) return send<T>(method, path, body, opts)
    // The time limit counts from sending, not from joining the line.
    const release = await gate.acquire(opts.background === true, callerSignal)
    try {
      return await send<T>(method, path, body, opts)
    } finally {
      release()
    }
  }

  async function send<T>(method: string, path: string, body: unknown, opts: RequestOptions): Promise<T> {
    const callerSignal = opts.signal
    if (callerSignal?.aborted) throw abortError()
    const timeoutMs = opts.timeoutMs ?? DEFAULT_TIMEOUT_MS

    let signal: AbortSignal
    let timer: ReturnType<typeof setTimeout> | undefined
    let onCallerAbort: (() => void) | undefined
    if (combined) {
      signal = combined(timeoutMs, callerSignal)
    } else {
      const ctl = new AbortController()
      timer = setT(() => ctl.abort(new ApiError('timeout', MSG_TIMEOUT)), timeoutMs)
      if (callerSignal) {
        onCallerAbort = () => ctl.abort(abortError())
        callerSignal.addEventListener('abort', onCallerAbort, { once: true })
      }
      signal = ctl.signal
    }

    const headers: Record<string, string> = { Accept: 'application/json', 'Content-Type': 'application/json' }
    const token = deps.storage.getItem(KEY_TOKEN)
    if (token) headers.Authorization = 'Bearer ' + token

    try {
      let res: Response
      try {
        res = await deps.fetch(path, {
          method,
          headers,
          body: body === undefined ? undefined : JSON.stringify(body),
          signal,
        })
      } catch (err) {
        // Surface the reason the signal carries (our timeout/abort error) rather than the runtime's wrapper.
        if (signal.aborted && signal.reason instanceof Error) throw signal.reason
        throw err
      }
      if (!res.ok) throw new ApiError('http', '请求失败: HTTP ' + res.status, { status: res.status })

      let env: { code?: unknown; msg?: unknown; data?: unknown }
      try {
        env = JSON.parse(await res.text())
      } catch (err) {
        if (signal.aborted && signal.reason instanceof Error) throw signal.reason
        throw new ApiError('badResponse', '服务端响应异常', { status: res.status, cause: err })
      }
      if (env === null || typeof env !== 'object') throw new ApiError('badResponse', '服务端响应异常', { status: res.status })

      const code = Number(env.code)
      if (code === 401) {
        // Only the session this request spoke for has ended: a sign-in that
        // finished while it was under way stays signed in.
        if ((deps.storage.getItem(KEY_TOKEN) ?? null) === (token ?? null)) deps.storage.removeItem(KEY_TOKEN)
        throw new ApiError('unauthorized', MSG_SESSION_EXPIRED, { status: res.status, code })
      }
      if (code !== 200) {
        const msg = typeof env.msg === 'string' ? env.msg : env.msg == null ? '' : String(env.msg)
        throw new ApiError('service', msg || '请求失败', { status: res.status, code })
      }
      return env.data as T
    } finally {
      if (timer !== undefined) clearT(timer)
      if (onCallerAbort && callerSignal) callerSignal.removeEventListener('abort', onCallerAbort)
    }
  }
}
