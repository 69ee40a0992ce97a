const KIB = 1024
const MIB = KIB * 1024
const GIB = MIB * 1024

/** "1.5GB", "12.3MB", "4.0KB", "512B"; empty for 0 or less. */
export function sizeLabel(bytes: number): string {
  if (!(bytes > 0)) return ''
  if (bytes >= GIB) return (bytes / GIB).toFixed(1) + 'GB'
  if (bytes >= MIB) return (bytes / MIB).toFixed(1) + 'MB'
  if (bytes >= KIB) return (bytes / KIB).toFixed(1) + 'KB'
  return Math.round(bytes) + 'B'
}
