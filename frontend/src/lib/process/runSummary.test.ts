import { describe, expect, it, vi } from 'vitest'
import { copyFailureList, failureListText, summarizeRun, summaryText, type RunSummary } from './runSummary'
import type { ProcessRow, RowStatus } from './rows'

const row = (path: string, status: RowStatus, error = ''): ProcessRow => ({
  id: path,
  path,
  name: path.slice(path.lastIndexOf('/') + 1),
  status,
  progress: 0,
  meta: null,
  output: '',
  error,
  fissionCount: 0,
})

const summary = (over: Partial<RunSummary>): RunSummary => ({
  success: 0,
  skipped: 0,
  failed: 0,
  cancelled: 0,
  failures: [],
  lastOutput: '',
  ...over,
})

describe('run summary', () => {
  it('counts each outcome once and lists the failures in order; unfinished rows count nowhere', () => {
    const s = summarizeRun(
      [
        row('/v/a.mp4', 'success'),
        row('/v/b.mp4', 'failed', '编码失败'),
        row('/v/c.mp4', 'skipped'),
        row('/v/d.mp4', 'cancelled'),
        row('/v/e.mp4', 'pending'),
        row('/v/f.mp4', 'failed'),
        row('/v/g.mp4', 'success'),
      ],
      '/out/g.mp4',
    )
    expect(s).toEqual({
      success: 2,
      skipped: 1,
      failed: 2,
      cancelled: 1,
      failures: [
        { path: '/v/b.mp4', name: 'b.mp4', error: '编码失败' },
        { path: '/v/f.mp4', name: 'f.mp4', error: '未知错误' },
      ],
      lastOutput: '/out/g.mp4',
    })
  })

  it.each([
    [summary({ success: 2 }), '本次处理：成功 2，跳过 0，失败 0'],
    [summary({ success: 1, skipped: 3, failed: 2 }), '本次处理：成功 1，跳过 3，失败 2'],
    [summary({ success: 1, failed: 1, cancelled: 2 }), '本次处理：成功 1，跳过 0，失败 1，已取消 2'],
  ])('text %#', (s, text) => {
    expect(summaryText(s)).toBe(text)
  })

  it('the failure list: one line per failure, path, a tab, the text on one line', () => {
    const s = summary({
      failed: 3,
      failures: [
        { path: 'C:\\v\\a b.mp4', name: 'a b.mp4', error: '编码失败' },
        { path: '/v/视频.mov', name: '视频.mov', error: 'ffmpeg 退出码 1:\r\n  Invalid data\nfound ' },
        { path: '/v/c.mp4', name: 'c.mp4', error: '磁盘空间不足' },
      ],
    })
    expect(failureListText(s)).toBe(
      'C:\\v\\a b.mp4\t编码失败\n/v/视频.mov\tffmpeg 退出码 1: Invalid data found\n/v/c.mp4\t磁盘空间不足',
    )
    expect(failureListText(summary({}))).toBe('')
  })

  it.each([
    ['written', async () => {}, ['已复制失败清单', 'success'], true],
    ['refused', async () => Promise.reject(new Error('no display')), ['复制失败', 'error'], false],
  ])('copying the list: %s', async (_n, write, toastArgs, ok) => {
    const s = summary({ failed: 1, failures: [{ path: '/v/a.mp4', name: 'a.mp4', error: '编码失败' }] })
    const writeClipboard = vi.fn(write)
    const toast = vi.fn()
    expect(await copyFailureList(s, writeClipboard, toast)).toBe(ok)
    expect(writeClipboard).toHaveBeenCalledWith('/v/a.mp4\t编码失败')
    expect(toast.mock.calls).toEqual([toastArgs])
  })
})
