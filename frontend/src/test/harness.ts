// A scripted stand-in for fetch. Every request must match a scripted route; anything else fails
// the request and, after the test, the test itself.

export interface RecordedRequest {
  method: string
  path: string
  headers: Record<string, string>
  body: string | undefined
  signal: AbortSignal | undefined
}

type Responder = (req: RecordedRequest) => Response | Promise<Response>

interface Route {
  method: string
  path: string | RegExp
  responder: Responder
  times: number // remaining uses; Infinity for always
}

const openHarnesses = new Set<FakeNetwork>()

export class FakeNetwork {
  readonly requests: RecordedRequest[] = []
  readonly unscripted: string[] = []
  private routes: Route[] = []

  constructor() {
    openHarnesses.add(this)
  }

  /** Answers `method path` with the responder (once unless `times` says otherwise). */
  on(method: string, path: string | RegExp, responder: Responder | Response | object, times = 1): this {
    const r: Responder =
      typeof responder === 'function'
        ? (responder as Responder)
        : responder instanceof Response
          ? () => responder.clone()
          : () => json(responder)
    this.routes.push({ method: method.toUpperCase(), path, responder: r, times })
    return this
  }

  always(method: string, path: string | RegExp, responder: Responder | Response | object): this {
    return this.on(method, path, responder, Infinity)
  }

  readonly fetch = async (input: string, init: RequestInit = {}): Promise<Response> => {
    const method = (init.method ?? 'GET').toUpperCase()
    const headers: Record<string, string> = {}
    new Headers(init.headers).forEach((v, k) => (headers[k] = v))
    const req: RecordedRequest = {
      method,
      path: String(input),
      headers,
      body: typeof init.body === 'string' ? init.body : undefined,
      signal: init.signal ?? undefined,
    }
    this.requests.push(req)
    const route = this.routes.find(
      (r) => r.times > 0 && r.method === method && (typeof r.path === 'string' ? r.path === req.path : r.path.test(req.path)),
    )
    if (!route) {
      const msg = `Unscripted network call: ${method} ${req.path}`
      this.unscripted.push(msg)
      throw new Error(msg)
    }
    route.times--
    return route.responder(req)
  }

  /** Throws when a request went unanswered. Called after every test for every harness. */
  assertClean(): void {
    if (this.unscripted.length) throw new Error(this.unscripted.join('\n'))
  }
}

export function assertNoUnscriptedCalls(): void {
  const all = [...openHarnesses]
  openHarnesses.clear()
  for (const h of all) h.assertClean()
}

export function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })
}

export function envelope(data: unknown, code = 200, msg = ''): Response {
  return json({ code, msg, data })
}

/** A response whose body streams the given chunks, then ends (or stays open with `hold`). */
export function streamResponse(chunks: (Uint8Array | string)[], opts: { hold?: boolean; status?: number } = {}): Response {
  const enc = new TextEncoder()
  const body = new ReadableStream<Uint8Array>({
    start(ctl) {
      for (const c of chunks) ctl.enqueue(typeof c === 'string' ? enc.encode(c) : c)
      if (!opts.hold) ctl.close()
    },
  })
  return new Response(body, { status: opts.status ?? 200, headers: { 'Content-Type': 'text/event-stream' } })
}
