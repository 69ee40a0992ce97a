import { describe, expect, it } from 'vitest'
import { shareLinkOf } from './shareLink'

describe('the address in a share text', () => {
  it.each([
    ['a bare short link', 'https://v.douyin.com/iRNBho6u/', 'https://v.douyin.com/iRNBho6u/'],
    [
      'the app share text: words, a hashtag and the copy hint',
      '7.43 复制打开抖音，看看【小鹿的作品】今天的晚霞 # 日落 # 治愈 https://v.douyin.com/iRNBho6u/ 复制此链接，打开Douyin搜索，直接观看视频！',
      'https://v.douyin.com/iRNBho6u/',
    ],
    [
      'Chinese words touching the link on both sides',
      '大文件（需补全作品 ID）：http://127.0.0.1:5173/v.douyin.com/demoBig03/复制此链接',
      'http://127.0.0.1:5173/v.douyin.com/demoBig03/',
    ],
    ['emoji on both sides', '快看😂👉https://v.douyin.com/Ab9-_x/🔥🔥', 'https://v.douyin.com/Ab9-_x/'],
    ['full-width brackets', '【https://v.douyin.com/abc/】', 'https://v.douyin.com/abc/'],
    ['full-width parentheses and comma', '（链接：https://v.douyin.com/abc/），打开抖音', 'https://v.douyin.com/abc/'],
    ['a full-width full stop', '看这个 https://v.douyin.com/abc/。', 'https://v.douyin.com/abc/'],
    ['an ideographic space', '作品\u3000https://v.douyin.com/abc/\u3000复制', 'https://v.douyin.com/abc/'],
    ['ASCII sentence punctuation after the link', 'see https://v.douyin.com/abc/, then https://x.example/.', 'https://v.douyin.com/abc/'],
    ['ASCII parentheses around the link', '(https://v.douyin.com/abc/)', 'https://v.douyin.com/abc/'],
    ['parentheses that belong to the address', 'https://www.douyin.com/video/7301(1)x 看', 'https://www.douyin.com/video/7301(1)x'],
    ['a line break right after the link', '看看\nhttps://v.douyin.com/abc/\n复制此链接', 'https://v.douyin.com/abc/'],
    ['two links: the first counts', '先看 https://v.douyin.com/first/ 再看 https://v.douyin.com/second/', 'https://v.douyin.com/first/'],
    ['a link at the very end', '复制打开抖音，看看【作品】 https://v.douyin.com/abc', 'https://v.douyin.com/abc'],
    ['an uppercase scheme, the rest kept as written', '7.12 复制打开抖音 HTTPS://V.DOUYIN.COM/AbC/ 看看', 'https://V.DOUYIN.COM/AbC/'],
    ['a mixed-case scheme', 'Http://v.douyin.com/abc/', 'http://v.douyin.com/abc/'],
    [
      'a query with modal_id and an anchor',
      '网页版：https://www.douyin.com/discover?modal_id=7301234567890123456&from=web#top，来看',
      'https://www.douyin.com/discover?modal_id=7301234567890123456&from=web#top',
    ],
    ['percent escapes kept', '链接 https://www.douyin.com/search/%E6%97%A5%E8%90%BD 看', 'https://www.douyin.com/search/%E6%97%A5%E8%90%BD'],
    ['a scheme without an address is skipped', 'http://复制 https://v.douyin.com/abc/', 'https://v.douyin.com/abc/'],
    ['no address at all: the text, trimmed', '  v.douyin.com/abc 看看  ', 'v.douyin.com/abc 看看'],
    ['an address of another scheme is not one', 'ftp://v.douyin.com/abc/', 'ftp://v.douyin.com/abc/'],
  ])('%s', (_case, text, link) => expect(shareLinkOf(text)).toBe(link))
})
