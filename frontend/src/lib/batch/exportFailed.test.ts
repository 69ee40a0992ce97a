import { describe, expect, it } from 'vitest'
import { csvCell, exportFileName, failedLinksCsv, failedLinksText, failureReason } from './exportFailed'

const row = (over: Record<string, unknown>) => ({ status: 'failed', shareUrl: 'https://v.douyin.com/a/', failedPhase: '', error: '', errorCode: '', errorStatus: 0, ...over }) as never

describe('failed links export', () => {
  it.each([
    [{ failedPhase: 'trace', error: '积分不足' }, '积分不足'],
    [{ failedPhase: 'download', errorCode: 'HTTP', errorStatus: 404, error: 'Not Found' }, '[HTTP 404] Not Found'],
    [{ failedPhase: 'download', errorCode: 'FS', errorStatus: 0, error: '目录不可写' }, '[FS] 目录不可写'],
    [{ status: 'cancelled', failedPhase: '', error: '下载已取消' }, '已取消'],
  ])('reason of %j', (over, want) => expect(failureReason(row(over))).toBe(want))

  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+1', "'+1"],
    ['-2', "'-2"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['\rx', '"\'\rx"'],
    ['a=b', 'a=b'],
    ['', ''],
  ])('cell %j', (value, want) => expect(csvCell(value)).toBe(want))

  it('writes a BOM, the header, CRLF lines, only failed and cancelled rows with their positions', () => {
    const tasks = [
      row({ status: 'success' }),
      row({ failedPhase: 'trace', error: '=cmd|calc', shareUrl: 'https://v.douyin.com/x/' }),
      row({ status: 'cancelled' }),
      row({ failedPhase: 'download', errorCode: 'HTTP', errorStatus: 403, error: '下载地址已过期, 请重试' }),
    ]
    expect(failedLinksCsv(tasks)).toBe(
      '\ufeff序号,链接,阶段,原因\r\n' +
        "2,https://v.douyin.com/x/,溯源,'=cmd|calc\r\n" +
        '3,https://v.douyin.com/a/,,已取消\r\n' +
        '4,https://v.douyin.com/a/,下载,"[HTTP 403] 下载地址已过期, 请重试"\r\n',
    )
    expect(failedLinksText(tasks)).toBe('https://v.douyin.com/x/\t=cmd|calc\nhttps://v.douyin.com/a/\t已取消\nhttps://v.douyin.com/a/\t[HTTP 403] 下载地址已过期, 请重试')
  })

  it('names the file by local time', () => {
    expect(exportFileName(new Date(2026, 0, 5, 7, 8, 9))).toBe('失败链接-20260105-070809.csv')
  })
})
