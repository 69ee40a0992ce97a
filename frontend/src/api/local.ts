import { LocalError } from './errors'
import type { FetchLike } from './http'

/** Per-call options; callers that need none leave them out. */
export interface CallOptions {
  /**
   * Told the id of a deferred call before it is sent, so the caller can ask the host about it
   * later (LocalCallResults), even from another page load. Not called for the blocking form.
   */
  onCallId?(id: string): void
}

export type CallLocal = <T = unknown>(method: string, body?: unknown, opts?: CallOptions) => Promise<T>

/**
 * Methods that may run long, so they answer at once and finish through the event stream.
 * The web view opens at most six connections to the host: a call that held its request
 * for a whole transfer would keep cancels and short calls waiting behind it.
 * The cancels and GetAppVersion stay blocking: they are quick and must never wait on a reply frame.
 */
export const DEFERRED_LOCAL_METHODS: ReadonlySet<string> = new Set([
  'Download',
  'CommitDownloadOnly',
  'ProbeVideoMeta',
  'FetchAwemeID',
  'ShellPickDirectory',
  'ShellPickVideoFiles',
  'ShellPickVideoFolder',
  'ShellSaveTextFile',
  'ProbeLocalVideoMeta',
  'ProbeLocalVideoMetaList',
  'ProbeVideoFile',
  'ProcessVideoFile',
  'FissionVideo',
  'InstallVideoRuntime',
  'VideoRuntimeUpdateNeeded',
  'ShellCheckForUpdate',
  'ShellDownloadAndUpdate',
])

/** Header naming a deferred call, and the event carrying its outcome. */
export const CALL_HEADER = 'X-Velmora-Call'
export const RESULT_EVENT = 'local:result'
/** How long pending calls wait for a dropped stream to come back before they fail. */
export const HOST_GONE_MS = 5000

/** The event stream as the deferred form needs it (an EventHub fits). */
export interface CallEvents {
  subscribeEvent(name: string, handler: (value: unknown) => void): () => void
  readonly connected: boolean
  onConnection(hook: (connected: boolean) => void): () => void
}

export interface LocalClientDeps {
  fetch: FetchLike
  /** The injected access token, empty when the host injected none. */
  getToken: () => string
  /** With the event stream, the methods in `deferred` answer at once and finish through it. */
  events?: CallEvents
  deferred?: ReadonlySet<string>
  newCallId?: () => string
  setTimeout?: (fn: () => void, ms: number) => unknown
  clearTimeout?: (handle: unknown) => void
}

/** A call whose host can no longer be reached, as a failed fetch of the blocking form would be. */
export class LocalTransportError extends TypeError {
  constructor(message = '本地服务连接已断开') {
    super(message)
    this.name = 'LocalTransportError'
  }
}

type Envelope = { ok?: boolean; data?: unknown; error?: unknown }

interface Pending {
  method: string
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
  /** The instance that answered 202; empty until then. */
  host: string
  /** Stream drops seen when the call was sent. */
  generation: number
}

let idCounter = 0
function defaultCallId(): string {
  const bytes = new Uint8Array(8)
  const c = (globalThis as { crypto?: Crypto }).crypto
  if (c?.getRandomValues) c.getRandomValues(bytes)
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256)
  const rand = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
  return 'c' + Date.now().toString(36) + '-' + (++idCounter).toString(36) + '-' + rand
}

function envelopeValue(method: string, env: Envelope | null): unknown {
  if (!env || env.ok !== true) {
    const msg = env && typeof env.error === 'string' ? env.error : ''
    throw new LocalError(method, msg || '未知错误')
  }
  return env.data
}

/** Builds `callLocal`: POST /local/<method> with the bearer token, unwrapped from {ok,data,error}. */
export function createCallLocal(deps: LocalClientDeps): CallLocal {
  const deferred = deps.deferred ?? DEFERRED_LOCAL_METHODS
  const newCallId = deps.newCallId ?? defaultCallId
  const setT = deps.setTimeout ?? ((fn: () => void, ms: number) => globalThis.setTimeout(fn, ms))
  const clearT = deps.clearTimeout ?? ((h: unknown) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>))
  const pending = new Map<string, Pending>()
  let generation = 0
  let goneTimer: unknown = null

  function post(method: string, body: unknown, callId?: string): Promise<Response> {
    const headers: Record<string, string> = {
      'Content-Type': 'application/json',
      Authorization: 'Bearer ' + deps.getToken(),
    }
    if (callId) headers[CALL_HEADER] = callId
    return deps.fetch('/local/' + method, {
      method: 'POST',
      headers,
      body: body === undefined ? '{}' : JSON.stringify(body),
    })
  }

  async function blocking(method: string, body: unknown): Promise<unknown> {
    const res = await post(method, body)
    // The local service answers failures with the same envelope whatever the status.
    return envelopeValue(method, (await res.json()) as Envelope)
  }

  function settle(id: string, outcome: { ok: true; value: unknown } | { ok: false; error: unknown }) {
    const p = pending.get(id)
    if (!p) return
    pending.delete(id)
    if (outcome.ok) p.resolve(outcome.value)
    else p.reject(outcome.error)
  }

  function settleFromEnvelope(id: string, env: Envelope) {
    const p = pending.get(id)
    if (!p) return
    try {
      settle(id, { ok: true, value: envelopeValue(p.method, env) })
    } catch (err) {
      settle(id, { ok: false, error: err })
    }
  }

  function failAll(ids: Iterable<string>, error: () => unknown) {
    for (const id of [...ids]) settle(id, { ok: false, error: error() })
  }

  /**
   * Asks the host how the calls ended. A call the host does not know, or a host other than the
   * one that accepted it, fails with `lost`; one still running waits for its event.
   */
  async function reconcile(ids: string[], lost: (id: string) => unknown) {
    if (ids.length === 0) return
    let answer: { host?: unknown; results?: Record<string, unknown> }
    try {
      answer = (await blocking('LocalCallResults', { calls: ids })) as typeof answer
    } catch {
      // The host cannot be asked: the dropped-stream timer (or the lost reply) decides.
      for (const id of ids) if (!pending.get(id)?.host) settle(id, { ok: false, error: lost(id) })
      return
    }
    const host = typeof answer?.host === 'string' ? answer.host : ''
    const results = answer?.results && typeof answer.results === 'object' ? answer.results : {}
    for (const id of ids) {
      const p = pending.get(id)
      if (!p) continue
      const r = results[id]
      if (p.host && p.host !== host) settle(id, { ok: false, error: lost(id) })
      else if (r && typeof r === 'object') settleFromEnvelope(id, r as Envelope)
      else if (r === 'running') p.host = host
      else settle(id, { ok: false, error: lost(id) })
    }
  }

  function acceptedIds(): string[] {
    return [...pending].filter(([, p]) => p.host !== '').map(([id]) => id)
  }

  if (deps.events) {
    const events = deps.events
    events.subscribeEvent(RESULT_EVENT, (v) => {
      const r = v as { call?: unknown; ok?: unknown; data?: unknown; error?: unknown } | null
      if (!r || typeof r.call !== 'string') return
      settleFromEnvelope(r.call, { ok: r.ok === true, data: r.data, error: r.error })
    })
    events.onConnection((connected) => {
      if (connected) {
        if (goneTimer !== null) clearT(goneTimer)
        goneTimer = null
        // Outcomes that came while the stream was down are only in the host's registry.
        void reconcile(acceptedIds(), () => new LocalTransportError())
        return
      }
      generation++
      if (goneTimer === null && pending.size > 0) {
        goneTimer = setT(() => {
          goneTimer = null
          if (!events.connected) failAll(pending.keys(), () => new LocalTransportError())
        }, HOST_GONE_MS)
      }
    })
  }

  async function deferredCall(method: string, body: unknown, opts?: CallOptions): Promise<unknown> {
    const id = newCallId()
    const sentAt = generation
    try {
      opts?.onCallId?.(id)
    } catch {
      // the caller's bookkeeping never stops its call
    }
    // Registered before sending: the outcome event may overtake the 202.
    const done = new Promise<unknown>((resolve, reject) => {
      pending.set(id, { method, resolve, reject, host: '', generation: sentAt })
    })
    void (async () => {
      let res: Response
      try {
        res = await post(method, body, id)
      } catch (err) {
        // The 202 was lost: the call may be running, finished, or never arrived.
        if (pending.has(id)) await reconcile([id], () => err)
        return
      }
      let env: Envelope & { accepted?: unknown; host?: unknown }
      try {
        env = await res.json()
      } catch (err) {
        if (pending.has(id)) await reconcile([id], () => err)
        return
      }
      const p = pending.get(id)
      if (!p) return // the outcome arrived first
      if (res.status !== 202 || !env || env.accepted !== id) {
        // Refused before it ran (401, 404, 405, 400) or answered in the blocking form.
        settleFromEnvelope(id, env)
        return
      }
      p.host = typeof env.host === 'string' ? env.host : ''
      if (!p.host) return settle(id, { ok: false, error: new LocalTransportError() })
      // The stream dropped while the call was on its way: its event may be gone.
      if (generation !== p.generation && deps.events?.connected)
        await reconcile([id], () => new LocalTransportError())
    })()
    return done
  }

  return async function callLocal<T>(method: string, body?: unknown, opts?: CallOptions): Promise<T> {
    if (deps.events?.connected && deferred.has(method)) return (await deferredCall(method, body, opts)) as T
    return (await blocking(method, body)) as T
  }
}
