const UNITS = ['B', 'KB', 'MB', 'GB'] as const

/** Size chip text: whole bytes below 1 KiB, else one decimal in KB, MB or GB (0 gives "0B"). */
export function bytesText(bytes: number): string {
  let v = Math.max(0, Number(bytes) || 0)
  let unit = 0
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024
    unit++
  }
  return unit === 0 ? `${Math.round(v)}B` : `${v.toFixed(1)}${UNITS[unit]}`
}

/** The size shown for a trace source: its `size_text`, else a label of `size_bytes`, else empty. */
export function sourceSizeText(source: { size_text?: string; size_bytes?: number } | null | undefined): string {
  if (!source) return ''
  if (source.size_text) return source.size_text
  if (typeof source.size_bytes === 'number' && Number.isFinite(source.size_bytes)) return bytesText(source.size_bytes)
  return ''
}
