import { EMOJI_WORDS } from './emojiTable'

const SKIN_TONES_AND_VS16 = /[\u{1F3FB}-\u{1F3FF}\u{FE0F}]/gu
const PICTOGRAPHIC = /[\p{Extended_Pictographic}\p{Regional_Indicator}\u{20E3}]/u
const RESERVED = /[\\/:*?"<>|]/g
const NOT_ALLOWED =
  /[^\u3400-\u4DBF\u4E00-\u9FFFA-Za-z0-9 '",，.。…#~、!！?？：；;（）()【】「」『』《》〈〉\-—_·@&%$￥€£+=[\]^]/gu

type Segmenter = { segment(text: string): Iterable<{ segment: string }> }

function makeSegmenter(): Segmenter | null {
  const Ctor = (Intl as unknown as { Segmenter?: new (l?: string, o?: object) => Segmenter }).Segmenter
  if (typeof Ctor !== 'function') return null
  try {
    return new Ctor(undefined, { granularity: 'grapheme' })
  } catch {
    return null
  }
}

const defaultSegmenter = makeSegmenter()

/** Grapheme clusters, or code points where the runtime cannot segment. */
export function clusters(text: string, segmenter: Segmenter | null = defaultSegmenter): string[] {
  if (!segmenter) return Array.from(text)
  return Array.from(segmenter.segment(text), (s) => s.segment)
}

function replaceEmoji(text: string, segmenter: Segmenter | null): string {
  let out = ''
  for (const c of clusters(text, segmenter)) {
    const word = EMOJI_WORDS.get(c) ?? EMOJI_WORDS.get(c.replace(SKIN_TONES_AND_VS16, ''))
    if (word !== undefined) out += '[' + word + ']'
    else if (!PICTOGRAPHIC.test(c)) out += c
  }
  return out
}

function asText(value: unknown): string {
  if (value == null) return ''
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : ''
  return String(value)
}

/** Makes one file-name field safe for Windows names and readable: emoji as words, reserved characters as "_". */
export function sanitizeSegment(value: unknown, segmenter: Segmenter | null = defaultSegmenter): string {
  let s = replaceEmoji(asText(value), segmenter)
  s = s.replace(RESERVED, '_').replace(/\s+/g, ' ')
  s = s.replace(NOT_ALLOWED, '')
  return s.trim()
}
