import type { TraceMeta, TraceSource } from '../../api/cloud'
import { sizeLabel } from '../video/sizeLabel'

/** One row of the trace history as the cloud stores it; every field may be missing or odd. */
export type TraceRecord = Record<string, unknown>

export interface RedownloadInfo {
  title: string
  author: string
  aweme_id: string
  size_text: string
  aspect_ratio: string
  resolution: string
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '')
const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) && n > 0 ? n : 0
}

/**
 * The stored `video_info`: JSON text or an object. Anything else, unparsable text included,
 * gives nothing, so a damaged record only loses its details.
 */
export function parseVideoInfo(value: unknown): Record<string, unknown> | null {
  let v = value
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v)
    } catch {
      return null
    }
  }
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null
}

export const storedAddress = (r: TraceRecord): string => text(r.source_download_url)
export const recordTitle = (r: TraceRecord): string => text(r.title)
export const recordLink = (r: TraceRecord): string => text(r.source_url)

/** Meta and source of a record, as a fresh trace would have given them. */
export function recordMetaAndSource(r: TraceRecord): { meta: TraceMeta; source: TraceSource } {
  const info = parseVideoInfo(r.video_info) ?? {}
  const meta: TraceMeta = {}
  for (const k of ['aweme_id', 'author_nickname', 'resolution', 'aspect_ratio'] as const) {
    const v = text(info[k])
    if (v) meta[k] = v
  }
  const w = num(info.width)
  const h = num(info.height)
  if (w) meta.width = w
  if (h) meta.height = h
  const source: TraceSource = { download_url: storedAddress(r), resolution: text(info.quality_note), size_bytes: num(info.size_bytes) }
  return { meta, source }
}

/** The stored address is probed only when a label the file name may need is missing. */
export const needsProbe = (meta: TraceMeta): boolean => !meta.resolution || !meta.aspect_ratio

export function infoOf(title: string, meta: TraceMeta, source: TraceSource): RedownloadInfo {
  const dash = (v: unknown) => text(v) || '-'
  return {
    title: dash(title),
    author: dash(meta.author_nickname),
    aweme_id: dash(meta.aweme_id),
    size_text: sizeLabel(Number(source.size_bytes) || 0) || '-',
    aspect_ratio: dash(meta.aspect_ratio),
    resolution: dash(meta.resolution),
  }
}

export const RETRACE_TITLE = '源地址已失效'
export const RETRACE_OK = '重新溯源并下载'

export function retraceConfirmText(title: string): string {
  return '「' + (title || '该视频') + '」的下载地址已过期，无法直接下载。是否重新溯源？将按当前费率再次扣减积分。'
}

/** "扣分" cell: the points charged (0 when absent) and whether they show as a charge. */
export function deductCell(value: unknown): { text: string; charged: boolean } {
  const n = Number(value)
  const points = Number.isFinite(n) ? n : 0
  return { text: String(points), charged: points > 0 }
}
