import type { TraceMeta, TraceSource } from '../../api/cloud'

export interface RecentRecord {
  id: number
  url: string
  title: string
  cover: string
  resolution: string
  sizeText: string
  source: TraceSource
  meta: TraceMeta
}

export const RECENT_LIMIT = 5

/** The record goes to the front; only the newest `limit` stay. */
export function addRecentRecord(list: readonly RecentRecord[], record: RecentRecord, limit = RECENT_LIMIT): RecentRecord[] {
  return [record, ...list].slice(0, limit)
}

/** "1080p · 12.3MB · 作者", skipping what is unknown. */
export function recordDetails(r: Pick<RecentRecord, 'resolution' | 'sizeText' | 'meta'>): string {
  return [r.resolution, r.sizeText, r.meta?.author_nickname].filter((v) => typeof v === 'string' && v !== '' && v !== '-').join(' · ')
}
