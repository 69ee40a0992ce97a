import { LocalError } from './errors'
import type { FetchLike } from './http'

export type CallLocal = <T = unknown>(method: string, body?: unknown) => Promise<T>

export interface LocalClientDeps {
  fetch: FetchLike
  /** The injected access token, empty when the host injected none. */
  getToken: () => string
}

/** Builds `callLocal`: POST /local/<method> with the bearer token, unwrapped from {ok,data,error}. */
export function createCallLocal(deps: LocalClientDeps): CallLocal {
  return async function callLocal<T>(method: string, body?: unknown): Promise<T> {
    const res = await deps.fetch('/local/' + method, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + deps.getToken() },
      body: body === undefined ? '{}' : JSON.stringify(body),
    })
    // The local service answers failures with the same envelope whatever the status.
    const env = (await res.json()) as { ok?: boolean; data?: unknown; error?: unknown }
    if (!env || env.ok !== true) {
      const msg = env && typeof env.error === 'string' ? env.error : ''
      throw new LocalError(method, msg || '未知错误')
    }
    return env.data as T
  }
}
