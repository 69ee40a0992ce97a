/** A page number, or a gap shown as "…". */
export type PagerItem = number | 'gap'

export function totalPages(total: number, pageSize: number): number {
  if (!(pageSize > 0)) return 1
  return Math.max(1, Math.ceil((Number(total) || 0) / pageSize))
}

function range(from: number, to: number): number[] {
  const out: number[] = []
  for (let i = from; i <= to; i++) out.push(i)
  return out
}

/**
 * The page buttons for page p of P. Wide windows show up to 7 pages and five-page windows around
 * the ends; narrow windows show up to 5 and three-page windows.
 */
export function pagerItems(page: number, pages: number, wide: boolean): PagerItem[] {
  const P = Math.max(1, pages)
  const p = Math.min(Math.max(1, page), P)
  if (wide) {
    if (P <= 7) return range(1, P)
    if (p <= 4) return [...range(1, 5), 'gap', P]
    if (p >= P - 3) return [1, 'gap', ...range(P - 4, P)]
    return [1, 'gap', p - 1, p, p + 1, 'gap', P]
  }
  if (P <= 5) return range(1, P)
  if (p <= 2) return [...range(1, 3), 'gap', P]
  if (p >= P - 1) return [1, 'gap', ...range(P - 2, P)]
  return [1, 'gap', p, 'gap', P]
}

/** "共 31 条 · 每页 15 条 · 1 / 3 页". */
export function pagerSummary(page: number, pages: number, total: number, pageSize?: number): string {
  let s = `共 ${total} 条`
  if (pageSize) s += ` · 每页 ${pageSize} 条`
  return s + ` · ${page} / ${pages} 页`
}

/** The page to go to, or null when the choice changes nothing. */
export function pageChoice(target: number, current: number, pages: number): number | null {
  if (!Number.isInteger(target) || target < 1 || target > pages || target === current) return null
  return target
}
