export interface Banner {
  content: string
  url: string
}

export function normalizeBanner(raw: { content?: unknown; url?: unknown } | null | undefined): Banner {
  const s = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
  return { content: s(raw?.content), url: s(raw?.url) }
}

/** Seconds one scrolling pass takes: max(12, characters × 0.6). */
export function bannerPassSeconds(content: string): number {
  return Math.max(12, Array.from(content).length * 0.6)
}

export type BannerAction = { kind: 'external'; url: string } | { kind: 'route'; path: string } | { kind: 'none' }

/** What clicking the banner does for its address. */
export function bannerAction(url: string): BannerAction {
  if (url.startsWith('http://') || url.startsWith('https://')) return { kind: 'external', url }
  if (url.startsWith('/')) return { kind: 'route', path: url }
  return { kind: 'none' }
}
