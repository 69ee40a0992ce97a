import type { QueueTask } from '../queue/types'
import { sizeLabel } from '../video/sizeLabel'

export const SPEED_WINDOW_MS = 3000

interface Sample {
  t: number
  bytes: number
}

/** "8.0KB/s"; nothing moving reads "0B/s". */
export function rateText(bytesPerSec: number): string {
  return (sizeLabel(bytesPerSec) || '0B') + '/s'
}

/** m:ss under an hour, h:mm:ss from an hour on, "--:--" when unknown. */
export function durationText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return '--:--'
  const s = Math.ceil(seconds)
  const two = (n: number) => String(n).padStart(2, '0')
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`
}

/**
 * Transfer speed per task from the progress events that carry byte counts: the bytes of the
 * last 3 s (less while a transfer is younger than that), so a stall reads 0 after 3 s.
 */
export function createSpeedMeter(now: () => number) {
  const samples = new Map<string, Sample[]>()
  const totals = new Map<string, number>()

  /** A "dl:progress" payload; one without `bytes` (an older host) is ignored. */
  function record(payload: unknown): void {
    const p = payload as { taskID?: unknown; bytes?: unknown; total?: unknown } | null
    if (!p || typeof p.taskID !== 'string' || typeof p.bytes !== 'number' || !Number.isFinite(p.bytes)) return
    const list = samples.get(p.taskID) ?? []
    const t = now()
    const last = list[list.length - 1]
    // A restarted transfer (a retry) starts counting again.
    if (last && p.bytes < last.bytes) list.length = 0
    list.push({ t, bytes: p.bytes })
    // Keep one sample at or before the window's start as the baseline.
    while (list.length > 2 && list[1].t <= t - SPEED_WINDOW_MS) list.shift()
    samples.set(p.taskID, list)
    if (typeof p.total === 'number') totals.set(p.taskID, p.total)
  }

  /** Bytes a second over the window; 0 when unknown or stalled. */
  function speed(id: string): number {
    const list = samples.get(id)
    if (!list || list.length === 0) return 0
    const t = now()
    const from = t - SPEED_WINDOW_MS
    let base = list[0]
    for (const s of list) if (s.t <= from) base = s
    const latest = list[list.length - 1]
    const span = base.t <= from ? SPEED_WINDOW_MS : t - base.t
    if (latest.bytes <= base.bytes || span <= 0) return 0
    return ((latest.bytes - base.bytes) * 1000) / span
  }

  const bytes = (id: string) => samples.get(id)?.at(-1)?.bytes ?? 0
  /** Expected size in bytes, or -1 when unknown. */
  const total = (id: string) => {
    const v = totals.get(id)
    return v !== undefined && v >= 0 ? v : -1
  }
  const known = (id: string) => samples.has(id)

  /** Seconds left of one transfer, or null when its size or speed is unknown. */
  function remaining(id: string): number | null {
    const s = speed(id)
    const tot = total(id)
    if (s <= 0 || tot < 0) return null
    return Math.max(0, tot - bytes(id)) / s
  }

  function forget(keep: ReadonlySet<string>): void {
    for (const id of [...samples.keys()]) if (!keep.has(id)) samples.delete(id)
    for (const id of [...totals.keys()]) if (!keep.has(id)) totals.delete(id)
  }

  return { record, speed, bytes, total, known, remaining, forget }
}

export type SpeedMeter = ReturnType<typeof createSpeedMeter>

/** The line under a downloading row's bar, or empty when the host sends no byte counts. */
export function rowSpeedText(t: Pick<QueueTask, 'id' | 'status'>, meter: SpeedMeter): string {
  if (t.status !== 'downloading' || !meter.known(t.id)) return ''
  return rateText(meter.speed(t.id)) + ' · 剩余 ' + durationText(meter.remaining(t.id))
}

export interface BatchEta {
  /** Bytes a second of all running transfers. */
  speed: number
  /** Seconds, or null when no size is known. */
  remaining: number | null
}

/**
 * The whole run: what the running transfers still need, plus the waiting ones at the mean known
 * size, over the summed speed.
 */
export function batchEta(tasks: readonly Pick<QueueTask, 'id' | 'status'>[], meter: SpeedMeter): BatchEta {
  let speed = 0
  let left = 0
  let waiting = 0
  const sizes: number[] = []
  for (const t of tasks) {
    const tot = meter.total(t.id)
    if (tot >= 0) sizes.push(tot)
    if (t.status === 'downloading') {
      speed += meter.speed(t.id)
      if (tot >= 0) left += Math.max(0, tot - meter.bytes(t.id))
    } else if (t.status === 'pending' || t.status === 'tracing' || t.status === 'backoff') {
      waiting++
    }
  }
  if (speed <= 0 || sizes.length === 0) return { speed, remaining: null }
  const mean = sizes.reduce((a, b) => a + b, 0) / sizes.length
  return { speed, remaining: (left + waiting * mean) / speed }
}
