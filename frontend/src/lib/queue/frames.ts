/** Runs callbacks at the next display frame; the queue hands its owner one snapshot per frame. */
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
}

/**
 * A hidden or minimised window gets no frames at all, while a batch runs on behind it and its
 * journal must keep up: a timer stands in after this long.
 */
export const FRAME_FALLBACK_MS = 250

/** The next frame, or the fallback timer when frames stall, whichever comes first; once. */
export function createFrameScheduler(clock: FrameClock, fallbackMs = FRAME_FALLBACK_MS): FrameScheduler {
  const raf = clock.requestAnimationFrame
  const caf = clock.cancelAnimationFrame
  interface Handle {
    frame: unknown
    timer: unknown
  }
  return {
    request(fn) {
      let done = false
      const h: Handle = { frame: null, timer: null }
      const fire = () => {
        if (done) return
        done = true
        if (h.frame !== null && caf) caf(h.frame)
        if (h.timer !== null) clock.clearTimeout(h.timer)
        fn()
      }
      h.timer = clock.setTimeout(fire, raf ? fallbackMs : 16)
      if (raf) h.frame = raf(fire)
      return h
    },
    cancel(handle) {
      const h = handle as Handle | null
      if (!h) return
      if (h.frame !== null && caf) caf(h.frame)
      if (h.timer !== null) clock.clearTimeout(h.timer)
    },
  }
}
