import type { FieldKey, FilenameConfig } from './config'
import { sanitizeSegment } from './sanitize'
import { truncateUtf8, utf8Length } from './utf8'

export const NAME_BUDGET_BYTES = 240
export const NAME_RESERVE_BYTES = 8
export const SEPARATOR = '_'
export const EXTENSION = '.mp4'

export interface FilenameInput {
  title?: unknown
  meta?: { aweme_id?: unknown; author_nickname?: unknown; resolution?: unknown; aspect_ratio?: unknown } | null
  source?: { resolution?: unknown } | null
}

function fieldValues(input: FilenameInput): Record<FieldKey, string> {
  const meta = input.meta ?? {}
  const srcRes = typeof input.source?.resolution === 'string' ? input.source.resolution : ''
  return {
    original: srcRes.trim().toLowerCase() === 'original' ? '[Original]' : '',
    aweme_id: sanitizeSegment(meta.aweme_id),
    nickname: sanitizeSegment(meta.author_nickname),
    resolution: sanitizeSegment(meta.resolution),
    aspect: sanitizeSegment(meta.aspect_ratio),
    title: sanitizeSegment(input.title),
  }
}

/** The download's file name from the trace result and the user's field selection. */
export function buildFilenameWith(input: FilenameInput, config: FilenameConfig): string {
  const values = fieldValues(input)
  let taken: { key: FieldKey | 'fallback'; value: string }[] = config.order
    .filter((k) => config.enabled.includes(k) && values[k] !== '')
    .map((k) => ({ key: k, value: values[k] }))
  if (taken.length === 0) taken = [{ key: 'fallback', value: values.aweme_id || 'video' }]

  const others = taken.filter((t) => t.key !== 'title')
  const room = Math.max(
    0,
    NAME_BUDGET_BYTES -
      NAME_RESERVE_BYTES -
      utf8Length(EXTENSION) -
      others.reduce((n, t) => n + utf8Length(t.value), 0) -
      (taken.length - 1),
  )
  const parts = taken.map((t) => (t.key === 'title' ? truncateUtf8(t.value, room) : t.value)).filter((v) => v !== '')
  return parts.join(SEPARATOR) + EXTENSION
}
