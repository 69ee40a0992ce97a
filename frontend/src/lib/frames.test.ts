import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFrameScheduler, FRAME_FALLBACK_MS, latestPerFrame, type FrameClock } from './frames'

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
    now: () => Date.now(),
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

  it('with a gap, a request soon after a run waits out the gap and then the frame; a later one goes at the next frame', () => {
    const m = manualFrames()
    const s = createFrameScheduler(m.clock, { minGapMs: 100 })
    const fn = vi.fn()
    s.request(fn)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(30)
    s.request(fn)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(69)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    expect(fn).toHaveBeenCalledTimes(1)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(2)
    vi.advanceTimersByTime(500)
    s.request(fn)
    m.frame()
    expect(fn).toHaveBeenCalledTimes(3)
  })

  it('a request cancelled while it waits out the gap never runs', () => {
    const m = manualFrames()
    const s = createFrameScheduler(m.clock, { minGapMs: 100 })
    const fn = vi.fn()
    s.request(() => {})
    m.frame()
    s.cancel(s.request(fn))
    vi.advanceTimersByTime(1000)
    m.frame()
    expect(fn).not.toHaveBeenCalled()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('latest value per frame', () => {
  it('applies only the last of the values set before the frame, once', () => {
    const m = manualFrames()
    const apply = vi.fn()
    const set = latestPerFrame<number>(createFrameScheduler(m.clock), apply)
    set(3)
    set(2)
    set(1)
    expect(apply).not.toHaveBeenCalled()
    m.frame()
    expect(apply.mock.calls).toEqual([[1]])
    set(7)
    m.frame()
    expect(apply.mock.calls).toEqual([[1], [7]])
  })

  it('without a scheduler applies at once', () => {
    const apply = vi.fn()
    const set = latestPerFrame<string>(null, apply)
    set('a')
    set('b')
    expect(apply.mock.calls).toEqual([['a'], ['b']])
  })
})
