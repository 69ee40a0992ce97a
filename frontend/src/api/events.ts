import type { FetchLike } from './http'
import { SseParser, frameValue } from './sseParser'

export type EventHandler = (value: unknown) => void
/** Told true each time the stream (re)connects and false each time an open stream ends. */
export type ConnectionHook = (connected: boolean) => void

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
  /** True while the stream is open (headers received, not yet ended). */
  readonly connected: boolean
  /** Adds a hook run on every connect and every end of an open stream. */
  onConnection(hook: ConnectionHook): () => void
  /** Ends the reader loop (tests; the pages keep it for their whole life). */
  stop(): void
  /** Hands a parsed frame to its handlers; exposed for tests and for feeding frames by hand. */
  dispatch(event: string, data: string): void
}

/** One shared reader of GET /local/events fanned out to handlers by event name. */
export function createEventHub(deps: EventHubDeps): EventHub {
  const handlers = new Map<string, Set<EventHandler>>()
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)))
  const connectionHooks = new Set<ConnectionHook>()
  let started = false
  let stopped = false
  let open = false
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

  function setOpen(value: boolean) {
    if (open === value) return
    open = value
    for (const h of [...connectionHooks]) {
      try {
        h(value)
      } catch (err) {
        deps.log?.('[events] 连接回调失败', err)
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
    setOpen(true)
    try {
      for (;;) {
        const { done, value } = await reader.read()
        if (done || stopped) break
        for (const f of parser.feed(value)) dispatch(f.event, f.data)
      }
    } finally {
      setOpen(false)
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
    get connected() {
      return open
    },
    onConnection(hook) {
      connectionHooks.add(hook)
      return () => void connectionHooks.delete(hook)
    },
    stop() {
      stopped = true
      abort?.abort()
      setOpen(false)
    },
    dispatch,
  }
}
