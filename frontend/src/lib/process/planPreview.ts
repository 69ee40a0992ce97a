// What the host would make of a file with the current parameters: the size part of its
// processing plan (short-side range, pad box, scale and pad filters, name suffix), computed the
// way the host's plan builder does it, so the table can show it before anything runs. The shared
// case table under tests/core/video/ holds both to the same answers.
import type { RowMeta } from './params'

export interface PlanInput {
  width: number
  height: number
  scaleMin: number
  scaleMax: number
  padMode: string
}

export interface SizePlan {
  /** The scale and pad filters joined by ","; empty: the picture stays as it is. */
  filter: string
  suffix: string
  width: number
  height: number
}

/** Nearest integer (halves away from zero), made even by going one down, at least 2. */
export function evenRound(x: number): number {
  if (!Number.isFinite(x) || x < 2) return 2
  let r = Math.round(Math.min(x, 1e15))
  r -= r % 2
  return r < 2 ? 2 : r
}

/** The smallest box of ratio rw:rh holding w × h, both sides even. */
export function fitRatio(w: number, h: number, rw: number, rh: number): [number, number] {
  let H = evenRound((w * rh) / rw)
  let W = w
  if (H < h) {
    W = evenRound((h * rw) / rh)
    H = h
  }
  if (W % 2) W++
  if (H % 2) H++
  return [W, H]
}

export function planSize(p: PlanInput): SizePlan {
  const { width: w, height: h } = p
  const short = Math.min(w, h)
  let target = short
  if (p.scaleMin > short) target = p.scaleMin
  if (p.scaleMax > 0 && p.scaleMax < short) target = p.scaleMax
  const up = target > short
  const keep = target === short

  const pad = p.padMode === 'auto' ? (h < w ? 'landscape' : 'portrait') : p.padMode
  let padW = 0
  let padH = 0
  if (pad === 'portrait') {
    if (keep) [padW, padH] = fitRatio(w, h, 9, 16)
    else [padW, padH] = [target, evenRound((target * 16) / 9)]
  } else if (pad === 'landscape') {
    if (keep) [padW, padH] = fitRatio(w, h, 16, 9)
    else [padW, padH] = [evenRound((target * 16) / 9), target]
  }

  const filters: string[] = []
  let cw = w
  let ch = h
  if (short > 0) {
    if (padW < 1) {
      if (!keep) {
        const f = target / short
        cw = evenRound(f * w)
        ch = evenRound(f * h)
        filters.push(`scale=${cw}:${ch}`)
      }
    } else {
      const s = Math.min(padW / w, padH / h)
      const v = evenRound(w * s)
      const u = evenRound(s * h)
      if (!keep && (v !== w || u !== h)) {
        filters.push(`scale=${v}:${u}`)
        cw = v
        ch = u
      }
    }
  }

  let suffix = ''
  if (!keep) suffix = (up ? '_拉伸' : '_') + (target >= 1440 ? '2K' : '720P')
  if (cw < padW || ch < padH) {
    filters.push(`pad=${padW}:${padH}:(ow-iw)/2:(oh-ih)/2:black`)
    suffix += padH > padW ? '_9x16' : '_16x9'
    cw = padW
    ch = padH
  }
  return { filter: filters.join(','), suffix, width: cw, height: ch }
}

export interface PreviewParams {
  scaleMin: number
  scaleMax: number
  padMode: string
  /** Variants a run makes of each file (1 without fission). */
  variants: number
}

/** The "输出尺寸" cell: "W×H", "不变" when nothing is scaled or padded, "-" without a size. */
export function outputSizeText(meta: RowMeta | null, p: PreviewParams): string {
  if (!meta || !(meta.width > 0) || !(meta.height > 0)) return '-'
  const plan = planSize({ width: meta.width, height: meta.height, scaleMin: p.scaleMin, scaleMax: p.scaleMax, padMode: p.padMode })
  const size = plan.filter ? `${plan.width}×${plan.height}` : '不变'
  return p.variants > 1 ? `${size} ×${p.variants}` : size
}
