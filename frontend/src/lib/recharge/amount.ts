import type { PointsConfig } from './config'

const FULL_WIDTH_DIGITS = /[\uff10-\uff19]/g

/**
 * A whole number above 0 typed by a person, else 0. Only digits count: Number() would also take
 * "1e3", "0x10" or "2.0", and integers past 2^53 would be silently rounded. Chinese input methods
 * type full-width digits, which are read as their ASCII twins.
 */
export function wholeNumber(input: string): number {
  const t = String(input ?? '')
    .trim()
    .replace(FULL_WIDTH_DIGITS, (c) => String(c.charCodeAt(0) - 0xff10))
  if (!/^[0-9]+$/.test(t)) return 0
  const n = Number(t)
  return Number.isSafeInteger(n) && n > 0 ? n : 0
}

export interface PointsQuote {
  /** Whole yuan, 0 when the text is not a whole number above 0. */
  amount: number
  points: number
  valid: boolean
  priceFen: number
  /** The validation text under the input, empty when there is nothing to say. */
  message: string
  /** "可得积分 …" when the amount is valid. */
  gainLine: string
}

export function quotePoints(amountText: string, cfg: PointsConfig): PointsQuote {
  const rate = cfg.points_per_yuan
  const min = cfg.min_yuan
  const max = cfg.max_yuan
  const amount = wholeNumber(amountText)
  const product = amount * rate
  const points = amount > 0 && rate > 0 && Number.isSafeInteger(product) ? product : 0
  const valid = points > 0 && !(min && amount < min) && !(max && amount > max)
  let message = ''
  if (amountText !== '') {
    if (!(rate > 0)) message = '积分充值暂未开放，请联系客服'
    else if (!amount) message = '请输入正整数金额（元）'
    else if (min && amount < min) message = '充值金额不能低于单次下限 ¥' + min
    else if (max && amount > max) message = '充值金额不能超出单次上限 ¥' + max
  }
  return {
    amount,
    points,
    valid,
    priceFen: valid ? amount * 100 : 0,
    message,
    gainLine: valid ? `可得积分 ${points}（1 元 = ${rate} 积分）` : '',
  }
}

/**
 * "单次充值金额 ¥min ~ ¥max（约合 … 积分）", empty without bounds. A missing bound reads "-" on
 * both sides: counting it as 0 would print a range like "约合 100 ~ 0 积分".
 */
export function rangeLine(cfg: PointsConfig): string {
  const { min_yuan: min, max_yuan: max, points_per_yuan: rate } = cfg
  if (!min && !max) return ''
  const yuan = `单次充值金额 ¥${min || '-'} ~ ¥${max || '-'}`
  if (!rate) return yuan
  return yuan + `（约合 ${min ? min * rate : '-'} ~ ${max ? max * rate : '-'} 积分）`
}

/** Fen as yuan with two decimals. */
export function yuanText(fen: number): string {
  return (fen / 100).toFixed(2)
}

/** The pay bar's amount: "¥12.00", or "--" when there is nothing to pay. */
export function priceText(fen: number): string {
  return fen > 0 ? '¥' + yuanText(fen) : '--'
}
