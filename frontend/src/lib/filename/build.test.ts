import { describe, expect, it } from 'vitest'
import { buildFilenameWith } from './build'
import { defaultFilenameConfig, type FieldKey } from './config'
import { utf8Length } from './utf8'

const cfg = (enabled: FieldKey[], order?: FieldKey[]) => ({ order: order ?? defaultFilenameConfig().order, enabled })
const ALL: FieldKey[] = ['original', 'aweme_id', 'nickname', 'resolution', 'aspect', 'title']

describe('buildFilename', () => {
  it.each([
    ['default, Original source', { title: '好😀看', source: { resolution: 'Original' } }, defaultFilenameConfig(), '[Original]_好[笑脸]看.mp4'],
    ['original matched trimmed and case-insensitively', { title: '好😀看', source: { resolution: '  ORIGINAL ' } }, defaultFilenameConfig(), '[Original]_好[笑脸]看.mp4'],
    ['default, other source', { title: '好😀看', source: { resolution: '1080p' } }, defaultFilenameConfig(), '好[笑脸]看.mp4'],
    ['all empty, no id', { title: '' }, defaultFilenameConfig(), 'video.mp4'],
    ['all enabled empty, id 123', { title: '', meta: { aweme_id: 123 } }, defaultFilenameConfig(), '123.mp4'],
    ['title only emoji that is dropped', { title: '🇨🇳', meta: { aweme_id: '77' } }, cfg(['title']), '77.mp4'],
    ['aspect 9:16', { title: 't', meta: { aspect_ratio: '9:16' } }, cfg(['aspect', 'title']), '9_16_t.mp4'],
    ['title a/b', { title: 'a/b' }, defaultFilenameConfig(), 'a_b.mp4'],
    ['keycap and flag removed', { title: '第1️⃣名🇨🇳中国' }, cfg(['title']), '第名中国.mp4'],
    ['skin tone', { title: '👍🏽' }, cfg(['title']), '[点赞].mp4'],
    ['order follows configuration', { title: 'T', meta: { aweme_id: '9', author_nickname: '小明', resolution: '2K', aspect_ratio: '16:9' }, source: { resolution: 'original' } }, cfg(ALL, ['title', 'aspect', 'resolution', 'nickname', 'aweme_id', 'original']), 'T_16_9_2K_小明_9_[Original].mp4'],
  ])('%s', (_n, input, config, name) => {
    expect(buildFilenameWith(input, config)).toBe(name)
  })

  it('300 Chinese characters with only the title are cut to a 232-byte name', () => {
    const name = buildFilenameWith({ title: '中'.repeat(300) }, cfg(['title']))
    expect(name).toBe('中'.repeat(75) + '….mp4')
    expect(utf8Length(name)).toBe(232)
  })

  it('the title gives way to the other fields and separators, never the other way round', () => {
    const meta = { aweme_id: '7'.repeat(19), author_nickname: '作者'.repeat(5) }
    const name = buildFilenameWith({ title: '长'.repeat(300), meta }, cfg(['aweme_id', 'nickname', 'title']))
    const [id, nick] = name.split('_')
    expect(id).toBe('7'.repeat(19))
    expect(nick).toBe('作者'.repeat(5))
    // 228 − 19 − 30 − 2 separators = 177 bytes for the title: 58 chars (174) + … (3)
    expect(utf8Length(name)).toBe(232)
    expect(name.endsWith('长'.repeat(58) + '….mp4')).toBe(true)
  })

  it('no field brings a bidirectional control into the name', () => {
    const controls = ['\u202A', '\u202B', '\u202C', '\u202D', '\u202E', '\u2066', '\u2067', '\u2068', '\u2069']
    const anyControl = /[\u202A-\u202E\u2066-\u2069]/u
    for (const c of controls) {
      const meta = { aweme_id: `7${c}1`, author_nickname: `作${c}者`, resolution: `2K${c}`, aspect_ratio: `${c}9:16` }
      const name = buildFilenameWith({ title: `clip${c}4pm.exe`, meta }, cfg(ALL))
      expect(name).toBe('71_作者_2K_9_16_clip4pm.exe.mp4')
      expect(anyControl.test(name)).toBe(false)
      // The fallback to the id is cleaned the same way.
      expect(buildFilenameWith({ title: c, meta: { aweme_id: `${c}123` } }, cfg(['title']))).toBe('123.mp4')
    }
  })

  it('a title with no room left is dropped rather than leaving a dangling separator', () => {
    const meta = { author_nickname: '名'.repeat(80) } // 240 bytes alone
    expect(buildFilenameWith({ title: 'abc', meta }, cfg(['nickname', 'title']))).toBe('名'.repeat(80) + '.mp4')
  })
})
