import { describe, expect, it } from 'vitest'
import { batchEta, createSpeedMeter, durationText, rateText, rowSpeedText } from './speed'

function meterAt() {
  let t = 0
  const meter = createSpeedMeter(() => t)
  return { meter, at: (ms: number) => (t = ms) }
}

describe('speed and time texts', () => {
  it.each([
    [0, '0B/s'],
    [512, '512B/s'],
    [8192, '8.0KB/s'],
    [1.5 * 1024 * 1024, '1.5MB/s'],
  ])('rate %d', (bps, text) => expect(rateText(bps)).toBe(text))

  it.each([
    [null, '--:--'],
    [NaN, '--:--'],
    [-1, '--:--'],
    [0, '0:00'],
    [2.2, '0:03'],
    [59, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
  ])('duration %s', (s, text) => expect(durationText(s as number | null)).toBe(text))
})

describe('speed meter on an injected clock', () => {
  it('measures the last 3 s, a young transfer over its age, and reads 0 after a 3 s stall', () => {
    const { meter, at } = meterAt()
    const steps: [number, number, number][] = [
      // time, bytes received so far, speed expected right after
      [0, 0, 0],
      [1000, 8192, 8192],
      [2000, 16384, 8192],
      [3000, 24576, 8192],
      [4000, 40960, (40960 - 8192) / 3], // the window now starts at 1 s
      [5000, 40960, (40960 - 16384) / 3],
    ]
    for (const [t, bytes, want] of steps) {
      at(t)
      meter.record({ taskID: 'a', progress: 0, bytes, total: 81920 })
      expect(meter.speed('a'), `at ${t} ms`).toBeCloseTo(want, 3)
    }
    at(8000) // no event since 4 s
    expect(meter.speed('a')).toBe(0)
    expect(meter.remaining('a')).toBeNull()
    expect(rowSpeedText({ id: 'a', status: 'downloading' }, meter)).toBe('0B/s · 剩余 --:--')
  })

  it('gives the time left from the size, and none without a size; ignores events without byte counts', () => {
    const { meter, at } = meterAt()
    at(0)
    meter.record({ taskID: 'a', progress: 0, bytes: 0, total: 26487 })
    meter.record({ taskID: 'b', progress: 0, bytes: 0, total: -1 })
    meter.record({ taskID: 'old', progress: 40 })
    at(1000)
    meter.record({ taskID: 'a', progress: 30, bytes: 8192, total: 26487 })
    meter.record({ taskID: 'b', progress: 0, bytes: 8192, total: -1 })
    expect(rowSpeedText({ id: 'a', status: 'downloading' }, meter)).toBe('8.0KB/s · 剩余 0:03')
    expect(rowSpeedText({ id: 'b', status: 'downloading' }, meter)).toBe('8.0KB/s · 剩余 --:--')
    expect(rowSpeedText({ id: 'old', status: 'downloading' }, meter)).toBe('')
    expect(rowSpeedText({ id: 'a', status: 'backoff' }, meter)).toBe('')
  })

  it('starts again when a retry restarts a transfer', () => {
    const { meter, at } = meterAt()
    at(0)
    meter.record({ taskID: 'a', bytes: 0, total: 100 })
    at(1000)
    meter.record({ taskID: 'a', bytes: 90, total: 100 })
    at(1500)
    meter.record({ taskID: 'a', bytes: 10, total: 100 })
    at(2000)
    meter.record({ taskID: 'a', bytes: 20, total: 100 })
    expect(meter.speed('a')).toBeCloseTo(20, 3)
  })
})

describe('batch time left', () => {
  it('adds what the running need to the waiting ones at the mean known size, over the summed speed', () => {
    const { meter, at } = meterAt()
    at(0)
    for (const id of ['r1', 'r2']) meter.record({ taskID: id, bytes: 0, total: 30000 })
    meter.record({ taskID: 'done', bytes: 10000, total: 10000 })
    at(1000)
    meter.record({ taskID: 'r1', bytes: 10000, total: 30000 })
    meter.record({ taskID: 'r2', bytes: 10000, total: 30000 })
    const tasks = [
      { id: 'r1', status: 'downloading' as const },
      { id: 'r2', status: 'downloading' as const },
      { id: 'done', status: 'success' as const },
      { id: 'p', status: 'pending' as const },
      { id: 't', status: 'tracing' as const },
      { id: 'b', status: 'backoff' as const },
      { id: 'f', status: 'failed' as const },
    ]
    // Left: 20000 + 20000 running, 3 waiting × mean(30000, 30000, 10000) = 70000; speed 20000/s.
    const eta = batchEta(tasks, meter)
    expect(eta.speed).toBeCloseTo(20000, 3)
    expect(eta.remaining).toBeCloseTo(110000 / 20000, 3)
    // Falls as bytes arrive.
    at(2000)
    meter.record({ taskID: 'r1', bytes: 20000, total: 30000 })
    meter.record({ taskID: 'r2', bytes: 20000, total: 30000 })
    expect(batchEta(tasks, meter).remaining!).toBeLessThan(eta.remaining!)
  })

  it('is unknown with nothing moving or no size known', () => {
    const { meter, at } = meterAt()
    at(0)
    meter.record({ taskID: 'a', bytes: 0, total: -1 })
    at(1000)
    meter.record({ taskID: 'a', bytes: 5000, total: -1 })
    expect(batchEta([{ id: 'a', status: 'downloading' }], meter)).toEqual({ speed: 5000, remaining: null })
    expect(batchEta([{ id: 'x', status: 'pending' }], meter)).toEqual({ speed: 0, remaining: null })
  })
})
