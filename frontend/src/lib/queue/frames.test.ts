import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFrameScheduler, FRAME_FALLBACK_MS, type FrameClock } from './frames'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

/** Frames the test hands out by hand, on top of the fake timers. */
function manualFrames() {
  const waiting = new Map<number, () => void>()
  let next = 1
  const clock: FrameClock = {
    requestAnimationFrame: (fn) => {
      const id = next++
      waiting.set(id, fn)
      return id
    },
    cancelAnimationFrame: (id) => void waiting.delete(id as number),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  }
  const frame = () => {
    const due = [...waiting.values()]
    waiting.clear()
    for (const fn of due) fn()
  }
  return { clock, frame, waiting }
}

describe('frame scheduler', () => {
  it('runs at the frame once, and the stand-in timer is dropped', () => {
    const m = manualFrames()
    const fn = vi.fn()
    createFrameScheduler(m.clock).request(fn)
    expect(fn).not.toHaveBeenCalled()
    m.frame()
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(FRAME_FALLBACK_MS * 4)
    expect(fn).toHaveBeenCalledTimes(1)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('runs after the stand-in delay when no frame comes (a hidden window), and not again at a late frame', () => {
    const m = manualFrames()
    const fn = vi.fn()
    createFrameScheduler(m.clock).request(fn)
    vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1)
    expect(fn).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(fn).toHaveBeenCalledTimes(1)
    expect(m.waiting.size).toBe(0)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(1)
  })

  it('a cancelled request never runs', () => {
    const m = manualFrames()
    const fn = vi.fn()
    const s = createFrameScheduler(m.clock)
    s.cancel(s.request(fn))
    m.frame()
    vi.advanceTimersByTime(FRAME_FALLBACK_MS * 4)
    expect(fn).not.toHaveBeenCalled()
  })

  it('without frames at all (no browser) a short timer stands in', () => {
    const fn = vi.fn()
    createFrameScheduler({ setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }).request(fn)
    vi.advanceTimersByTime(16)
    expect(fn).toHaveBeenCalledTimes(1)
  })
})
