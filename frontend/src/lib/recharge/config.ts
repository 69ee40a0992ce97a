/** The payment configuration as the recharge page uses it; absent parts are empty. */
export interface PointsConfig {
  points_per_yuan: number
  min_yuan: number
  max_yuan: number
  quick_options: number[]
}

export interface PlanOption {
  points_per_day: number
  price_fen_per30: number
}

export interface ServiceContact {
  qrcode_image: string
  description: string
}

export interface PayConfig {
  points: PointsConfig
  plans: PlanOption[]
  contact: ServiceContact
}

function obj(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
}

/** A finite number, else 0: the cloud's numbers may arrive as text or be missing. */
function num(v: unknown): number {
  if (v === null || v === undefined || v === '') return 0
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : ''
}

export function normalizePayConfig(raw: unknown): PayConfig {
  const root = obj(raw)
  const pc = obj(root.pay_points_config)
  const quick = Array.isArray(pc.quick_options) ? pc.quick_options.map(num).filter((n) => n > 0) : []
  const plans = Array.isArray(root.pay_plan_options)
    ? root.pay_plan_options.map((p) => ({ points_per_day: num(obj(p).points_per_day), price_fen_per30: num(obj(p).price_fen_per30) }))
    : []
  const cs = obj(root.pay_service_cs)
  return {
    points: { points_per_yuan: num(pc.points_per_yuan), min_yuan: num(pc.min_yuan), max_yuan: num(pc.max_yuan), quick_options: quick },
    plans,
    contact: { qrcode_image: text(cs.qrcode_image).trim(), description: text(cs.description) },
  }
}

export function emptyPayConfig(): PayConfig {
  return normalizePayConfig(null)
}
