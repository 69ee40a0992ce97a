import type { FetchLike } from './http'
import { SseParser, frameValue } from './sseParser'

export type EventHandler = (value: unknown) => void

export const RECONNECT_FIRST_MS = 500
export const RECONNECT_MAX_MS = 5000

/** The wait after a failure or end, given the previous wait: 500, 1000, 2000, 4000, 5000, 5000 … */
export function nextReconnectDelay(current: number): number {
  return Math.min(current * 2, RECONNECT_MAX_MS)
}

export interface EventHubDeps {
  fetch: FetchLike
  getToken: () => string
  sleep?: (ms: number) => Promise<void>
  log?: (...args: unknown[]) => void
}

export interface EventHub {
  subscribeEvent(name: string, handler: EventHandler): () => void
  /** True once the single reader has been started. */
  readonly started: boolean
  /** Ends the reader loop (tests; the pages keep it for their whole life). */
  stop(): void
  /** Hands a parsed frame to its handlers; exposed for tests and for feeding frames by hand. */
  dispatch(event: string, data: string): void
}

/** One shared reader of GET /local/events fanned out to handlers by event name. */
export function createEventHub(deps: EventHubDeps): EventHub {
  const handlers = new Map<string, Set<EventHandler>>()
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)))
  let started = false
  let stopped = false
  let abort: AbortController | null = null

  function dispatch(event: string, data: string) {
    const set = handlers.get(event)
    if (!set || set.size === 0) return
    const parsed = frameValue({ event, data })
    if (!parsed.ok) return
    for (const h of [...set]) {
      try {
        h(parsed.value)
      } catch (err) {
        deps.log?.('[events] 处理事件失败', event, err)
      }
    }
  }

  async function readOnce(token: string): Promise<boolean> {
    abort = new AbortController()
    const res = await deps.fetch('/local/events', {
      method: 'GET',
      headers: { Authorization: 'Bearer ' + token, Accept: 'text/event-stream' },
      signal: abort.signal,
    })
    if (!res.ok || !res.body) return false
    const parser = new SseParser()
    const reader = res.body.getReader()
    // Connected: from here on, the caller resets the delay.
    connected()
    for (;;) {
      const { done, value } = await reader.read()
      if (done || stopped) break
      for (const f of parser.feed(value)) dispatch(f.event, f.data)
    }
    return true
  }

  let delay = RECONNECT_FIRST_MS
  function connected() {
    delay = RECONNECT_FIRST_MS
  }

  async function loop(token: string) {
    while (!stopped) {
      try {
        await readOnce(token)
      } catch {
        // connection failures are silent and retried forever
      }
      if (stopped) break
      const wait = delay
      delay = nextReconnectDelay(delay)
      await sleep(wait)
    }
  }

  return {
    subscribeEvent(name, handler) {
      let set = handlers.get(name)
      if (!set) handlers.set(name, (set = new Set()))
      set.add(handler)
      if (!started) {
        const token = deps.getToken()
        if (token) {
          started = true
          void loop(token)
        }
      }
      return () => {
        set!.delete(handler)
      }
    },
    get started() {
      return started
    },
    stop() {
      stopped = true
      abort?.abort()
    },
    dispatch,
  }
}
