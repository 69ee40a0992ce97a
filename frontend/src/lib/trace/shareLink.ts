// A pasted share text is a sentence around an address ("7.43 复制打开抖音，看看【…】 https://v.douyin.com/x/
// 复制此链接，打开Douyin搜索…"); the post-id look-up needs the address alone.

// The characters an address may hold (RFC 3986): anything else (a blank, CJK text, full-width
// punctuation, an emoji) ends it.
const ADDRESS = /https?:\/\/[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]+/i

// Sentence punctuation right after an address belongs to the sentence, not to the address.
const TRAILING = /[.,;:!?'"]+$/

/** Drops closing brackets at the end that the address itself never opened ("（见 (https://…/))"). */
function balanceClosers(address: string): string {
  let out = address
  for (;;) {
    const last = out[out.length - 1]
    const open = last === ')' ? '(' : last === ']' ? '[' : ''
    if (!open) return out
    const opened = out.split(open).length - 1
    const closed = out.split(last).length - 1
    if (closed <= opened) return out
    out = out.slice(0, -1).replace(TRAILING, '')
  }
}

/**
 * The first http(s) address in a share text, its scheme in lower case; the trimmed text itself
 * when it holds none (the host still looks for an id in it and logs why it found none).
 */
export function shareLinkOf(text: string): string {
  const found = ADDRESS.exec(text)
  if (!found) return text.trim()
  const address = balanceClosers(found[0].replace(TRAILING, ''))
  const colon = address.indexOf(':')
  return address.slice(0, colon).toLowerCase() + address.slice(colon)
}
