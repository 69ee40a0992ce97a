export interface ProbeAnswer {
  width?: number
  height?: number
  size?: number
}

export type ProbeVideoMeta = (url: string, headers: Record<string, string> | null) => Promise<ProbeAnswer | null>

export interface VideoMeta {
  width?: number
  height?: number
  resolution?: string
  aspect_ratio?: string
  aweme_id?: string
  [k: string]: unknown
}

export interface ProbeOutcome<M> {
  meta: M
  size: number
  failed: boolean
}

const LABELS: Record<number, string> = { 2160: '4K', 1440: '2K', 1080: '1080p', 720: '720p', 640: '640p' }

/** Label of the smaller dimension: 2160 → "4K", 1440 → "2K", 1080 → "1080p", …, else "<n>p". */
export function resolutionLabel(width: number, height: number): string {
  const short = Math.min(width, height)
  return LABELS[short] ?? `${short}p`
}

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b]
  return a
}

/** width:height reduced, e.g. 1080×1920 → "9:16". */
export function aspectRatio(width: number, height: number): string {
  const g = gcd(width, height) || 1
  return `${width / g}:${height / g}`
}

const has = (v: unknown) => v !== undefined && v !== null && v !== '' && v !== 0

/**
 * Fills what the trace left out from a ranged probe of the address. Probe errors never fail the
 * caller: they come back as `failed`.
 */
export async function probeMeta<M extends VideoMeta>(
  probe: ProbeVideoMeta,
  meta: M | null | undefined,
  url: string | null | undefined,
  headers: Record<string, string> | null | undefined,
  forceSize: boolean,
): Promise<ProbeOutcome<M>> {
  const m = { ...(meta ?? {}) } as M
  const complete = has(m.width) && has(m.height) && has(m.resolution) && has(m.aspect_ratio)
  if ((complete && !forceSize) || !url) return { meta: m, size: 0, failed: false }

  let answer: ProbeAnswer | null
  try {
    answer = await probe(url, headers ?? null)
  } catch {
    answer = null
  }
  if (!answer) return { meta: m, size: 0, failed: true }

  const aw = Number(answer.width) || 0
  const ah = Number(answer.height) || 0
  if ((!has(m.width) || !has(m.height)) && aw > 0 && ah > 0) {
    m.width = aw
    m.height = ah
  }
  const w = Number(m.width) || 0
  const h = Number(m.height) || 0
  if (w > 0 && h > 0) {
    if (!has(m.resolution)) m.resolution = resolutionLabel(w, h)
    if (!has(m.aspect_ratio)) m.aspect_ratio = aspectRatio(w, h)
  }
  return { meta: m, size: Number(answer.size) || 0, failed: false }
}
