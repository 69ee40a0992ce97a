import type { KeyValueStorage } from '../api/storage'
import { KEY_DL_SETTINGS } from '../api/storageKeys'

export interface DownloadSettings {
  /** Batch download concurrency. */
  concurrency: number
  /** Parallel byte ranges per download. */
  chunks: number
}

export const DEFAULT_DOWNLOAD_SETTINGS: Readonly<DownloadSettings> = Object.freeze({ concurrency: 3, chunks: 4 })
const MIN = 1
const MAX = 10

function cleanField(value: unknown, fallback: number): number {
  // An empty input field means "not set", not zero.
  if (value == null || (typeof value === 'string' && value.trim() === '')) return fallback
  const n = Math.round(Number(value))
  if (!Number.isFinite(n)) return fallback
  return Math.min(MAX, Math.max(MIN, n))
}

export function cleanDownloadSettings(raw: unknown): DownloadSettings {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>
  return {
    concurrency: cleanField(r.concurrency, DEFAULT_DOWNLOAD_SETTINGS.concurrency),
    chunks: cleanField(r.chunks, DEFAULT_DOWNLOAD_SETTINGS.chunks),
  }
}

export function loadDownloadSettings(storage: KeyValueStorage): DownloadSettings {
  const text = storage.getItem(KEY_DL_SETTINGS)
  if (text == null) return { ...DEFAULT_DOWNLOAD_SETTINGS }
  try {
    return cleanDownloadSettings(JSON.parse(text))
  } catch {
    return { ...DEFAULT_DOWNLOAD_SETTINGS }
  }
}

export function saveDownloadSettings(storage: KeyValueStorage, values: Partial<Record<keyof DownloadSettings, unknown>>): DownloadSettings {
  const clean = cleanDownloadSettings(values)
  storage.setItem(KEY_DL_SETTINGS, JSON.stringify(clean))
  return clean
}
