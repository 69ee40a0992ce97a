import { describe, expect, it } from 'vitest'
import { sanitizeSegment } from './sanitize'
import { truncateUtf8, utf8Length } from './utf8'
import { EMOJI_WORDS } from './emojiTable'

describe('sanitizeSegment', () => {
  it.each([
    ['absent', undefined, ''],
    ['number in decimal', 1234567.5, '1234567.5'],
    ['emoji with VS16', '❤️好', '[红心]好'],
    ['bare table emoji', '✌', '[剪刀手]'],
    ['skin tone modifier', '👍🏿', '[点赞]'],
    ['ZWJ family is dropped whole', 'a👨‍👩‍👧b', 'ab'],
    ['other pictograph dropped', '🫠x', 'x'],
    ['keycap dropped', '#️⃣1', '1'],
    ['flag dropped', '🇯🇵日本', '日本'],
    ['reserved characters become _', 'a\\b/c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['white space runs collapse, then trimmed', '  a \n\t b\u3000\u3000c  ', 'a b c'],
    ['characters outside the set removed', 'Ωé한글カタ™©a', 'a'],
    ['allowed punctuation kept', '【热门】《标题》，好！？#tag~@&%$￥€£+=[x]^·—…', '【热门】《标题》，好！？#tag~@&%$￥€£+=[x]^·—…'],
    ['CJK extension A kept', '㐀䶿', '㐀䶿'],
    // "clip\u202E4pm.exe" would show as "clipexe.mp4"
    ['bidirectional override removed', 'clip\u202E4pm.exe', 'clip4pm.exe'],
    ['embeddings, overrides and isolates removed', '\u202A\u202B\u202C\u202D\u202E标\u2066\u2067\u2068\u2069题', '标题'],
  ])('%s', (_n, value, out) => {
    expect(sanitizeSegment(value)).toBe(out)
  })

  it('without grapheme segmentation falls back to code points', () => {
    expect(sanitizeSegment('好😀看👍🏽', null)).toBe('好[笑脸]看[点赞]')
    expect(sanitizeSegment('🇨🇳x', null)).toBe('x')
  })

  it('every table entry becomes its word', () => {
    expect(EMOJI_WORDS.size).toBe(139)
    for (const [emoji, word] of EMOJI_WORDS) expect(sanitizeSegment(emoji)).toBe(`[${word}]`)
  })
})

describe('truncateUtf8', () => {
  it.each([
    ['fits', 'abc', 3, 'abc'],
    ['cut with ellipsis', 'abcdef', 5, 'ab…'],
    ['no room for the ellipsis', 'abcdef', 3, ''],
    ['never splits a character', '中文字', 8, '中…'],
    ['4-byte characters', '😀😀😀', 11, '😀😀…'],
  ])('%s', (_n, text, max, out) => {
    expect(truncateUtf8(text, max)).toBe(out)
    expect(utf8Length(truncateUtf8(text, max))).toBeLessThanOrEqual(max)
  })
})
