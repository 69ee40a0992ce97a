/**
 * Runs callbacks at the next display frame: the download queue hands its owner one snapshot per
 * frame, the processing list applies its probe answers per frame.
 */
export interface FrameScheduler {
  request(fn: () => void): unknown
  cancel(handle: unknown): void
}

/** The page's clocks a frame scheduler is made of; frames are missing outside a browser. */
export interface FrameClock {
  requestAnimationFrame?: (fn: () => void) => unknown
  cancelAnimationFrame?: (handle: unknown) => void
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  /** Milliseconds; needed only with a gap between runs. */
  now?: () => number
}

export interface FrameOptions {
  /**
   * A hidden or minimised window gets no frames at all, while a batch runs on behind it and its
   * journal must keep up: a timer stands in after this long.
   */
  fallbackMs?: number
  /** The least time from one run to the next: a run asked for sooner waits for the frame after it. */
  minGapMs?: number
}

export const FRAME_FALLBACK_MS = 250

/** The page's own frame and timer functions (no frames outside a browser). */
export function pageFrameClock(): FrameClock {
  const g = globalThis as typeof globalThis & Partial<Pick<Window, 'requestAnimationFrame' | 'cancelAnimationFrame'>>
  return {
    requestAnimationFrame: typeof g.requestAnimationFrame === 'function' ? (fn) => g.requestAnimationFrame!(() => fn()) : undefined,
    cancelAnimationFrame: typeof g.cancelAnimationFrame === 'function' ? (h) => g.cancelAnimationFrame!(h as number) : undefined,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  }
}

interface Handle {
  done: boolean
  wait: unknown
  frame: unknown
  timer: unknown
}

/**
 * The next frame, or the fallback timer when frames stall, whichever comes first; once. With a
 * gap, a request made soon after the previous run waits out the rest of the gap first, so a stream
 * of changes is drawn a few times a second while a lone change still shows at the next frame.
 */
export function createFrameScheduler(clock: FrameClock, opts: FrameOptions = {}): FrameScheduler {
  const fallbackMs = opts.fallbackMs ?? FRAME_FALLBACK_MS
  const minGapMs = clock.now ? (opts.minGapMs ?? 0) : 0
  const raf = clock.requestAnimationFrame
  const caf = clock.cancelAnimationFrame
  let lastRun = -Infinity

  function clear(h: Handle) {
    if (h.wait !== null) clock.clearTimeout(h.wait)
    if (h.frame !== null && caf) caf(h.frame)
    if (h.timer !== null) clock.clearTimeout(h.timer)
    h.wait = h.frame = h.timer = null
  }

  function atFrame(h: Handle, fn: () => void) {
    h.wait = null
    const fire = () => {
      if (h.done) return
      h.done = true
      clear(h)
      if (clock.now) lastRun = clock.now()
      fn()
    }
    h.timer = clock.setTimeout(fire, raf ? fallbackMs : 16)
    if (raf) h.frame = raf(fire)
  }

  return {
    request(fn) {
      const h: Handle = { done: false, wait: null, frame: null, timer: null }
      const left = minGapMs > 0 ? lastRun + minGapMs - clock.now!() : 0
      if (left > 0) h.wait = clock.setTimeout(() => atFrame(h, fn), left)
      else atFrame(h, fn)
      return h
    },
    cancel(handle) {
      const h = handle as Handle | null
      if (!h) return
      h.done = true
      clear(h)
    },
  }
}

/**
 * A setter that keeps only the latest value and applies it at the next run of the scheduler
 * (at once without one).
 */
export function latestPerFrame<T>(frames: FrameScheduler | null | undefined, apply: (value: T) => void): (value: T) => void {
  let latest: T
  let pending = false
  const run = () => {
    pending = false
    apply(latest)
  }
  return (value) => {
    latest = value
    if (!frames) return apply(value)
    if (pending) return
    pending = true
    frames.request(run)
  }
}
