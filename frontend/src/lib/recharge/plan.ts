import { wholeNumber, yuanText } from './amount'
import type { PlanOption } from './config'

export const DAYS_PER_PERIOD = 30

export interface PlanQuote {
  periods: number
  selectable: boolean
  priceFen: number
  /** "（共 N 天）", or "（1 = 30天）" while the count is not valid. */
  daysNote: string
}

export function quotePlan(plans: readonly PlanOption[], index: number, periodsText: string): PlanQuote {
  const periods = wholeNumber(periodsText)
  const plan = Number.isInteger(index) && index >= 0 ? plans[index] : undefined
  const selectable = plan !== undefined && periods > 0
  const price = selectable ? plan.price_fen_per30 * periods : 0
  return {
    periods,
    selectable,
    priceFen: Number.isSafeInteger(price) && price > 0 ? price : 0,
    daysNote: periods > 0 ? `（共 ${periods * DAYS_PER_PERIOD} 天）` : '（1 = 30天）',
  }
}

export function planDailyText(p: PlanOption): string {
  return `每日 ${p.points_per_day} 积分`
}

export function planPriceText(p: PlanOption): string {
  return `¥${yuanText(p.price_fen_per30)} / 30天`
}
