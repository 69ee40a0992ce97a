/** A line the batch accepts: an address ("http" as written, lower case) on a Douyin host. */
export function isBatchLink(line: string): boolean {
  return line.includes('http') && line.toLowerCase().includes('douyin')
}

export interface ParsedLinks {
  /** Valid lines, trimmed, first of each kept, in order. */
  links: string[]
  invalid: number
  repeated: number
}

/** Splits the box into lines (LF or CRLF), trims them and drops blank ones, invalid ones and repeats. */
export function parseLinks(text: string): ParsedLinks {
  const lines = text
    .split(/\r?\n|\r/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
  const valid = lines.filter(isBatchLink)
  const links = [...new Set(valid)]
  return { links, invalid: lines.length - valid.length, repeated: valid.length - links.length }
}

/** The toasts for what was left out; none for a count of 0. */
export function ignoredNotices(parsed: ParsedLinks): string[] {
  const out: string[] = []
  if (parsed.invalid > 0) out.push('已忽略 ' + parsed.invalid + ' 条无效链接（仅支持抖音分享链接）')
  if (parsed.repeated > 0) out.push('已忽略 ' + parsed.repeated + ' 条重复链接')
  return out
}

/** The box after a paste: the text on a new line, ended with a line feed, never a blank line between. */
export function appendPaste(box: string, pasted: string): string {
  let out = box
  if (out !== '' && !out.endsWith('\n')) out += '\n'
  out += pasted
  if (!out.endsWith('\n')) out += '\n'
  return out
}

/** "粘贴": the host clipboard's text appended to the box; the box unchanged when nothing came. */
export async function pasteFromHost(
  box: string,
  read: () => Promise<string>,
  toast: (message: string, type: 'info' | 'error') => void,
): Promise<string> {
  let text: string
  try {
    text = String((await read()) ?? '')
  } catch {
    toast('读取剪贴板失败', 'error')
    return box
  }
  if (text.trim() === '') {
    toast('剪贴板为空', 'info')
    return box
  }
  return appendPaste(box, text)
}
