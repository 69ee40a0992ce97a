import { describe, expect, it, vi } from 'vitest'
import { createDownloadQueue } from '../queue/downloadQueue'
import { fakeDeps, flush, taskRecord } from '../queue/testDeps'
import type { QueueTask } from '../queue/types'
import { appendPaste, ignoredNotices, parseLinks, pasteFromHost } from './links'
import { batchSummary, canCopyTraceFailures, convertCell, originalCell, progressHighlighted, progressText, rowActions, sizeCell, statusCell, traceFailureLinks } from './cells'
import { createBatchRun, MSG_BUSY, MSG_NEED_RUNTIME, type BatchRunDeps } from './run'
import { copyWithToast } from './copy'

const A = 'https://v.douyin.com/aaa/'
const B = 'https://v.douyin.com/bbb/'

describe('link parsing', () => {
  it.each([
    ['spaces and blank lines', `  ${A}  \n\n   \n${B}\n`, [A, B], 0, 0],
    ['CRLF line ends', `${A}\r\n${B}\r\n`, [A, B], 0, 0],
    ['a share text with words around the link', `7.99 复制打开抖音 ${A} 看看【作品】`, [`7.99 复制打开抖音 ${A} 看看【作品】`], 0, 0],
    ['"HTTPS://" in capitals', 'HTTPS://V.DOUYIN.COM/aaa/', [], 1, 0],
    ['a link elsewhere', 'https://example.com/video/1', [], 1, 0],
    ['douyin without an address', 'douyin 作品', [], 1, 0],
    ['repeats, first kept in order', `${B}\n${A}\n ${B} \n${A}`, [B, A], 0, 2],
    ['the three-line case', `${A}\nhttps://example.com/x\n${A}`, [A], 1, 1],
    ['nothing at all', ' \n\r\n', [], 0, 0],
  ])('%s', (_name, text, links, invalid, repeated) => {
    expect(parseLinks(text)).toEqual({ links, invalid, repeated })
  })

  it('toasts only the counts above 0', () => {
    expect(ignoredNotices({ links: [], invalid: 0, repeated: 0 })).toEqual([])
    expect(ignoredNotices({ links: [], invalid: 1, repeated: 2 })).toEqual(['已忽略 1 条无效链接（仅支持抖音分享链接）', '已忽略 2 条重复链接'])
    expect(ignoredNotices({ links: [], invalid: 0, repeated: 3 })).toEqual(['已忽略 3 条重复链接'])
  })

  it.each([
    ['an empty box', '', A, `${A}\n`],
    ['a box ending with a line feed', `${A}\n`, B, `${A}\n${B}\n`],
    ['a box without one', A, B, `${A}\n${B}\n`],
    ['pasted text ending with one', A, `${B}\n`, `${A}\n${B}\n`],
    ['an empty box and pasted text ending with one', '', `${B}\n`, `${B}\n`],
  ])('paste into %s', (_name, box, pasted, want) => {
    expect(appendPaste(box, pasted)).toBe(want)
  })
})

describe('paste from the host clipboard', () => {
  it.each([
    ['text', async (): Promise<string> => B, `${A}\n${B}\n`, []],
    ['an empty clipboard', async (): Promise<string> => '', A, [['剪贴板为空', 'info']]],
    ['only white space', async (): Promise<string> => ' \n', A, [['剪贴板为空', 'info']]],
    ['a failing read', (): Promise<string> => Promise.reject(new Error('no shell')), A, [['读取剪贴板失败', 'error']]],
  ] as const)('%s', async (_n, read, box, toasts) => {
    const seen: [string, string][] = []
    await expect(pasteFromHost(A, read, (m, t) => void seen.push([m, t]))).resolves.toBe(box)
    expect(seen).toEqual(toasts)
  })
})

const task = (over: Partial<QueueTask> = {}): QueueTask => taskRecord({ id: 't', shareUrl: A, ...over })

describe('cells', () => {
  it.each([
    ['tracing', '', '溯源中', ''],
    ['downloading', '', '下载中', ''],
    ['pending', '', '等待中', ''],
    ['backoff', 'HTTP 503', '等待重试', 'HTTP 503'],
    ['backoff', '', '等待重试', ''],
    ['success', '', '已完成', ''],
    ['failed', '积分不足', '失败', '积分不足'],
    ['failed', '', '失败', ''],
    ['cancelled', '下载已取消', '已取消', ''],
  ] as const)('status %s with error "%s"', (status, error, text, linked) => {
    expect(statusCell(task({ status, error }))).toEqual({ text, error: linked })
  })

  it('size, original, progress and conversion cells', () => {
    expect(sizeCell(task({ probeFailed: true, sizeText: '2.0MB' }), false)).toEqual({ kind: 'probe', text: '探测失败' })
    expect(sizeCell(task({ probeFailed: true }), true)).toEqual({ kind: 'probe', text: '探测中' })
    expect(sizeCell(task({ sizeText: '2.0MB' }), true)).toEqual({ kind: 'text', text: '2.0MB' })
    expect(sizeCell(task(), false)).toEqual({ kind: 'text', text: '-' })

    expect(['original', ' Original ', 'ORIGINAL', '1080p', ''].map((resolution) => originalCell(task({ resolution })))).toEqual(['Original', 'Original', 'Original', '-', '-'])
    expect((['downloading', 'success', 'backoff', 'pending', 'failed'] as const).map((status) => progressHighlighted(task({ status })))).toEqual([true, true, false, false, false])
    expect(progressText(task({ progress: 99.9 }))).toBe('99%')

    expect([
      convertCell(task({ convert: 'processing' })),
      convertCell(task({ convert: 'success' })),
      convertCell(task({ convert: 'failed', convertError: '编码失败' })),
      convertCell(task({ convert: 'failed' })),
      convertCell(task({ convert: 'skipped' })),
      convertCell(task()),
    ]).toEqual([
      { text: '转换中', error: '' },
      { text: '成功', error: '' },
      { text: '失败', error: '编码失败' },
      { text: '失败', error: '未知错误' },
      { text: '-', error: '' },
      { text: '-', error: '' },
    ])
  })

  it.each([
    ['trace failure', { status: 'failed', failedPhase: 'trace' }, true, { retrace: true, copyLink: false, redownload: false, open: false }],
    ['download failure with an address', { status: 'failed', failedPhase: 'download', downloadUrl: 'u' }, true, { retrace: false, copyLink: true, redownload: true, open: false }],
    ['success', { status: 'success', downloadUrl: 'u' }, true, { retrace: false, copyLink: true, redownload: true, open: true }],
    ['success without openDir', { status: 'success', downloadUrl: 'u' }, false, { retrace: false, copyLink: true, redownload: true, open: false }],
    ['cancelled after the trace', { status: 'cancelled', downloadUrl: 'u' }, true, { retrace: false, copyLink: true, redownload: true, open: false }],
    ['downloading', { status: 'downloading', downloadUrl: 'u' }, true, { retrace: false, copyLink: true, redownload: false, open: false }],
    ['pending', { status: 'pending' }, true, { retrace: false, copyLink: false, redownload: false, open: false }],
  ] as const)('actions of %s', (_n, over, openDir, want) => {
    expect(rowActions(task(over as Partial<QueueTask>), openDir)).toEqual(want)
  })

  it('summary counts, and when the trace failures can be copied', () => {
    const tasks = [
      task({ status: 'tracing' }),
      task({ status: 'downloading' }),
      task({ status: 'pending' }),
      task({ status: 'backoff' }),
      task({ status: 'success', convert: 'success' }),
      task({ status: 'success', convert: 'failed' }),
      task({ status: 'failed', failedPhase: 'trace', shareUrl: A }),
      task({ status: 'failed', failedPhase: 'download', shareUrl: 'x' }),
      task({ status: 'cancelled' }),
      task({ status: 'failed', failedPhase: 'trace', shareUrl: B }),
    ]
    expect(batchSummary(tasks)).toEqual({ total: 10, running: 4, success: 2, convertSuccess: 1, convertFailed: 1, failed: 4 })
    expect(canCopyTraceFailures(tasks)).toBe(false)
    const settled = tasks.filter((t) => ['success', 'failed', 'cancelled'].includes(t.status))
    expect(canCopyTraceFailures(settled)).toBe(true)
    expect(traceFailureLinks(settled)).toBe(`${A}\n${B}`)
    expect(canCopyTraceFailures(settled.filter((t) => t.failedPhase !== 'trace'))).toBe(false)
    expect(batchSummary([])).toEqual({ total: 0, running: 0, success: 0, convertSuccess: 0, convertFailed: 0, failed: 0 })
  })
})

describe('copying', () => {
  it.each([
    ['no clipboard', null, false, [['当前环境不支持复制', 'error']]],
    ['a refused write', { writeText: () => Promise.reject(new Error('denied')) }, false, [['复制失败', 'error']]],
    ['a working clipboard', { writeText: async () => {} }, true, [['已复制链接', 'success']]],
  ] as const)('%s', async (_n, clipboard, ok, toasts) => {
    const seen: [string, string][] = []
    await expect(copyWithToast('u', '已复制链接', clipboard, (m, t) => void seen.push([m, t]))).resolves.toBe(ok)
    expect(seen).toEqual(toasts)
  })
})

describe('createBatchRun', () => {
  function setup(over: Partial<BatchRunDeps<ReturnType<typeof createDownloadQueue>>> = {}) {
    const f = fakeDeps()
    const state = { running: false }
    let current: ReturnType<typeof createDownloadQueue> | null = null
    const toasts: [string, string][] = []
    let concurrency = 2
    let savePath = '/videos'
    const created: { concurrency: number; queue: ReturnType<typeof createDownloadQueue> }[] = []
    const deps = {
      state,
      createQueue: vi.fn((c: number) => {
        const queue = createDownloadQueue(c, null, f.deps)
        created.push({ concurrency: c, queue })
        return queue
      }),
      getConcurrency: () => concurrency,
      current: () => current,
      setCurrent: (q: ReturnType<typeof createDownloadQueue> | null) => void (current = q),
      autoConvert: { enabled: vi.fn(() => false), ensureRuntime: vi.fn(async () => true) },
      hasSavePath: true,
      getSavePath: () => savePath,
      setSavePath: vi.fn((p: string) => void (savePath = p)),
      openDirectoryDialog: vi.fn(async () => '/chosen'),
      toast: (m: string, t: string) => void toasts.push([m, t]),
      refreshUser: vi.fn(async () => ({})),
    }
    Object.assign(deps, over)
    const run = createBatchRun(deps)
    return { f, state, deps, run, toasts, created, current: () => current, setConcurrency: (n: number) => (concurrency = n), clearSavePath: () => (savePath = '') }
  }

  it('submits one share-link task per link, at the concurrency read at start, and clears running when done', async () => {
    const { f, state, run, created, toasts, deps, setConcurrency } = setup()
    const done = run.start(`${A}\nhttps://example.com/x\n${A}\n${B}`)
    await flush()
    expect(state.running).toBe(true)
    expect(toasts).toEqual([
      ['已忽略 1 条无效链接（仅支持抖音分享链接）', 'info'],
      ['已忽略 1 条重复链接', 'info'],
    ])
    expect(created.map((c) => c.concurrency)).toEqual([2])
    expect(created[0].queue.getTasks().map((t) => [t.shareUrl, t.saveDir])).toEqual([
      [A, '/videos'],
      [B, '/videos'],
    ])
    setConcurrency(5) // a settings change mid-run reaches only the next run
    expect(f.traces).toHaveLength(2)
    for (const t of f.traces) t.reply.reject(new Error('溯源失败'))
    await done
    expect(state.running).toBe(false)
    expect(deps.refreshUser).toHaveBeenCalledTimes(1)

    void run.start(A)
    await flush()
    expect(created.map((c) => c.concurrency)).toEqual([2, 5])
  })

  it('after a cancel a new run replaces the old queue and its table', async () => {
    const { f, run, created, toasts, current } = setup()
    const first = run.start(A)
    await flush()
    run.cancel()
    await first
    expect(current()!.getTasks()[0].status).toBe('cancelled')
    const destroy = vi.spyOn(created[0].queue, 'destroy')
    void run.start(B)
    await flush()
    expect(destroy).toHaveBeenCalledTimes(1)
    expect(current()).toBe(created[1].queue)
    expect(current()!.getTasks().map((t) => t.shareUrl)).toEqual([B])
    expect(toasts).toEqual([])
    expect(f.traces).toHaveLength(2)
  })

  it('refuses to start over unfinished tasks of the shown queue', async () => {
    const s = setup()
    const queue = s.deps.createQueue(1)
    queue.submit([{ shareUrl: A }])
    s.deps.setCurrent(queue)
    await s.run.start(B)
    expect(s.toasts).toEqual([[MSG_BUSY, 'info']])
    expect(s.created).toHaveLength(1)
    expect(s.state.running).toBe(false)
  })

  it('needs the processing runtime when auto-convert is on', async () => {
    const s = setup({ autoConvert: { enabled: () => true, ensureRuntime: async () => false } })
    await s.run.start(A)
    expect(s.toasts).toEqual([[MSG_NEED_RUNTIME, 'info']])
    expect(s.created).toHaveLength(0)
    const broken = setup({ autoConvert: { enabled: () => true, ensureRuntime: () => Promise.reject(new Error('x')) } })
    await broken.run.start(A)
    expect(broken.toasts).toEqual([[MSG_NEED_RUNTIME, 'info']])
  })

  it('asks for a save folder when none is set; a cancelled or failed dialog stops', async () => {
    const chosen = setup()
    chosen.clearSavePath()
    void chosen.run.start(A)
    await flush()
    expect(chosen.deps.openDirectoryDialog).toHaveBeenCalledTimes(1)
    expect(chosen.deps.setSavePath).toHaveBeenCalledWith('/chosen')
    expect(chosen.created[0].queue.getTasks()[0].saveDir).toBe('/chosen')

    for (const dialog of [async () => '', () => Promise.reject(new Error('no shell'))]) {
      const s = setup({ openDirectoryDialog: vi.fn(dialog) })
      s.clearSavePath()
      await s.run.start(A)
      expect(s.created).toHaveLength(0)
      expect(s.state.running).toBe(false)
      expect(s.toasts).toEqual([])
    }
  })

  it('starts nothing when no valid link is left, and reports a failing queue', async () => {
    const empty = setup()
    await empty.run.start('https://example.com/x\n\n')
    expect(empty.created).toHaveLength(0)
    expect(empty.toasts).toEqual([['已忽略 1 条无效链接（仅支持抖音分享链接）', 'info']])
    expect(empty.deps.refreshUser).not.toHaveBeenCalled()

    const broken = setup({
      createQueue: vi.fn(() => {
        throw new Error('队列创建失败')
      }),
    })
    await broken.run.start(A)
    expect(broken.toasts).toEqual([['批量下载失败：队列创建失败', 'error']])
    expect(broken.state.running).toBe(false)
  })

  it('ignores a start while running', async () => {
    const s = setup()
    void s.run.start(A)
    await flush()
    await s.run.start(B)
    expect(s.created).toHaveLength(1)
  })
})
