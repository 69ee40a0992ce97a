const two = (n: number) => String(n).padStart(2, '0')

/** Local "YYYY-MM-DD HH:mm"; "-" for an empty value; text that is not a date comes back unchanged. */
export function formatRecordTime(value: unknown): string {
  if (value === undefined || value === null || value === '') return '-'
  const d = new Date(value as string | number)
  if (Number.isNaN(d.getTime())) return String(value)
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}
