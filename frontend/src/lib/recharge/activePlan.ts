/** What the page knows of the user's monthly plan. */
export interface ActivePlan {
  active: boolean
  quota: number
  /** Epoch ms of the expiry, null when there is none or it cannot be read. */
  expiresAt: number | null
}

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/
const ISO_8601 = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:Z|[+-]\d{2}:?\d{2})?)?$/

/**
 * An expiry text: "YYYY-MM-DD HH:mm:ss" (local time) or ISO 8601. Empty means no expiry (null);
 * anything else is 'unparsable'.
 */
export function parseExpiry(value: unknown): number | null | 'unparsable' {
  if (value === null || value === undefined) return null
  const t = String(value).trim()
  if (t === '') return null
  const m = LOCAL_DATE_TIME.exec(t)
  if (m) {
    const [y, mo, d, h, mi, s] = m.slice(1).map(Number)
    const date = new Date(y, mo - 1, d, h, mi, s)
    // Date rolls 2025-02-30 over into March; such a text is not a date.
    const same =
      date.getFullYear() === y && date.getMonth() === mo - 1 && date.getDate() === d && date.getHours() === h && date.getMinutes() === mi
    return same ? date.getTime() : 'unparsable'
  }
  if (ISO_8601.test(t)) {
    const ms = Date.parse(t)
    return Number.isFinite(ms) ? ms : 'unparsable'
  }
  return 'unparsable'
}

/**
 * A quota above 0 with no expiry or one still ahead. An expiry that cannot be read counts as
 * active: a paid plan must never be overwritten without the warning.
 */
export function activePlanOf(user: { daily_points_quota?: unknown; daily_points_expire_at?: unknown } | null | undefined, now: number): ActivePlan {
  const quota = Number(user?.daily_points_quota) || 0
  if (!(quota > 0)) return { active: false, quota: 0, expiresAt: null }
  const exp = parseExpiry(user?.daily_points_expire_at)
  if (exp === null || exp === 'unparsable') return { active: true, quota, expiresAt: null }
  return { active: exp > now, quota, expiresAt: exp }
}

/** The warning above the pay bar, in its three parts (the middle one is shown in bold). */
export function overwriteWarning(plan: ActivePlan): { lead: string; bold: string; tail: string } {
  const until = plan.expiresAt !== null ? '，' + new Date(plan.expiresAt).toLocaleDateString('zh-CN') + ' 到期' : ''
  return {
    lead: `你当前有生效中的套餐（每日 ${plan.quota} 积分${until}）。`,
    bold: '购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加',
    tail: '，请确认后再支付。',
  }
}
