export function utf8Length(text: string): number {
  let n = 0
  for (const ch of text) {
    const cp = ch.codePointAt(0)!
    n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4
  }
  return n
}

const ELLIPSIS = '…'
const ELLIPSIS_BYTES = 3

/** Cuts text to at most maxBytes of UTF-8, ending a cut text with "…". */
export function truncateUtf8(text: string, maxBytes: number): string {
  if (utf8Length(text) <= maxBytes) return text
  const room = maxBytes - ELLIPSIS_BYTES
  if (room <= 0) return ''
  let out = ''
  let used = 0
  for (const ch of text) {
    const b = utf8Length(ch)
    if (used + b > room) break
    out += ch
    used += b
  }
  return out + ELLIPSIS
}
