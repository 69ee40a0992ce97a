import { describe, expect, it, vi } from 'vitest'
import { createMemoryStorage } from '../../api/storage'
import { flush } from '../queue/testDeps'
import type { QueueTask } from '../queue/types'
import {
  createJournalWriter,
  JOURNAL_WRITE_INTERVAL_MS,
  journalEntries,
  journalKey,
  parseJournal,
  planResume,
  readJournal,
  type JournalEntry,
} from './journal'
import { RESUME_CANCEL_WAIT_MS, type ResumeHost } from './run'
import { runKit } from './testRun'
import { waitFor } from '../../test/budget'
import { ApiError } from '../../api/errors'

const A = 'https://v.douyin.com/aaa/'
const B = 'https://v.douyin.com/bbb/'
const C = 'https://v.douyin.com/ccc/'
const KEY = journalKey(10001)
const H = { 'User-Agent': 'ua', Referer: 'https://www.douyin.com/' }

const task = (over: Partial<QueueTask>): QueueTask =>
  ({
    id: 't',
    seq: 1,
    title: '',
    shareUrl: A,
    directUrl: '',
    headers: null,
    filename: '',
    status: 'pending',
    downloadUrl: '',
    downloadHeaders: null,
    ...over,
  }) as QueueTask

const entry = (over: Partial<JournalEntry>): JournalEntry => ({
  shareUrl: A,
  status: 'pending',
  title: '',
  filename: '',
  downloadUrl: '',
  headers: null,
  taskId: 't',
  callId: '',
  ...over,
})

describe('journal lines', () => {
  it('keep the unfinished tasks in submission order, with the address, headers and latest call id', () => {
    const list = [
      task({ id: 'c', seq: 3, shareUrl: C, status: 'pending' }),
      task({ id: 'a', seq: 1, status: 'success', downloadUrl: 'https://cdn/a' }),
      task({ id: 'b', seq: 2, shareUrl: B, status: 'downloading', title: 'T', filename: 'b.mp4', downloadUrl: 'https://cdn/b', downloadHeaders: H }),
      task({ id: 'd', seq: 4, shareUrl: '', status: 'backoff', directUrl: 'https://cdn/d', headers: H, filename: 'd.mp4' }),
      task({ id: 'e', seq: 5, status: 'failed' }),
      task({ id: 'f', seq: 6, status: 'cancelled' }),
    ]
    expect(journalEntries(list, new Map([['b', 'call-b'], ['a', 'call-a']]))).toEqual([
      entry({ shareUrl: B, status: 'downloading', title: 'T', filename: 'b.mp4', downloadUrl: 'https://cdn/b', headers: H, taskId: 'b', callId: 'call-b' }),
      entry({ shareUrl: C, taskId: 'c' }),
      entry({ shareUrl: '', status: 'backoff', filename: 'd.mp4', downloadUrl: 'https://cdn/d', headers: H, taskId: 'd' }),
    ])
  })
})

describe('the journal writer', () => {
  function writerKit() {
    const storage = createMemoryStorage()
    const setItem = vi.spyOn(storage, 'setItem')
    let now = 1000
    const timers: { fn: () => void; at: number; live: boolean }[] = []
    const w = createJournalWriter({
      storage,
      key: KEY,
      now: () => now,
      setTimeout: (fn, ms) => {
        const t = { fn, at: now + ms, live: true }
        timers.push(t)
        return t
      },
      clearTimeout: (h) => void ((h as { live: boolean }).live = false),
    })
    const stored = () => {
      const v = storage.getItem(KEY)
      return v === null ? null : (JSON.parse(v) as JournalEntry[]).map((e) => [e.taskId, e.status, e.downloadUrl, e.callId])
    }
    /** Moves the clock on, running the timers that come due. */
    const advance = (ms: number) => {
      now += ms
      for (const t of timers) if (t.live && t.at <= now) (t.live = false), t.fn()
    }
    const pendingTimers = () => timers.filter((t) => t.live).length
    return { storage, setItem, w, stored, advance, pendingTimers }
  }

  const one = (over: Partial<QueueTask> = {}) => [task({ id: 'a', status: 'tracing', ...over })]

  it('writes the submitted run at once, then at most once per interval, the latest state winning', () => {
    const k = writerKit()
    k.w.update(one())
    expect(k.stored()).toEqual([['a', 'tracing', '', '']])
    k.advance(100)
    k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a' }))
    k.w.noteCall('a', 'call-1')
    expect(k.stored()).toEqual([['a', 'tracing', '', '']])
    expect(k.pendingTimers()).toBe(1)
    k.advance(JOURNAL_WRITE_INTERVAL_MS - 101)
    expect(k.setItem).toHaveBeenCalledTimes(1)
    k.advance(1)
    expect(k.stored()).toEqual([['a', 'downloading', 'https://cdn/a', 'call-1']])
    expect(k.setItem).toHaveBeenCalledTimes(2)
  })

  it('writes nothing for progress alone', () => {
    const k = writerKit()
    k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a' }))
    for (let p = 1; p <= 50; p++) {
      k.advance(100)
      k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a', progress: p }))
    }
    k.advance(JOURNAL_WRITE_INTERVAL_MS)
    expect(k.setItem).toHaveBeenCalledTimes(1)
  })

  it('flushes what waits for the interval, and nothing when nothing waits', () => {
    const k = writerKit()
    k.w.update(one())
    k.w.flush()
    expect(k.setItem).toHaveBeenCalledTimes(1)
    k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a' }))
    k.w.flush()
    expect(k.stored()).toEqual([['a', 'downloading', 'https://cdn/a', '']])
    expect(k.pendingTimers()).toBe(0)
  })

  it('removes the journal when the run is over, and writes nothing after', () => {
    const k = writerKit()
    k.w.update(one())
    k.advance(10)
    k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a' }))
    k.w.remove()
    expect(k.storage.getItem(KEY)).toBeNull()
    k.advance(JOURNAL_WRITE_INTERVAL_MS)
    k.w.update(one({ status: 'pending' }))
    k.w.flush()
    expect(k.storage.getItem(KEY)).toBeNull()
  })

  it('detached, leaves the latest state in place for a resume and writes nothing after', () => {
    const k = writerKit()
    k.w.update(one())
    k.advance(10)
    k.w.update(one({ status: 'downloading', downloadUrl: 'https://cdn/a' }))
    k.w.detach()
    expect(k.stored()).toEqual([['a', 'downloading', 'https://cdn/a', '']])
    k.w.update(one({ status: 'cancelled' }))
    k.advance(JOURNAL_WRITE_INTERVAL_MS)
    expect(k.stored()).toEqual([['a', 'downloading', 'https://cdn/a', '']])
  })

  it('kept at a stop: the run as it stood, the stopping task included, and nothing the stop does after', () => {
    const k = writerKit()
    const run = (done: string, stopper: string, c: string, d: string) => [
      task({ id: 'done', seq: 1, status: done as QueueTask['status'] }),
      task({ id: 'stopper', seq: 2, shareUrl: B, status: stopper as QueueTask['status'] }),
      task({ id: 'c', seq: 3, shareUrl: C, status: c as QueueTask['status'], downloadUrl: 'https://cdn/c' }),
      task({ id: 'd', seq: 4, status: d as QueueTask['status'] }),
    ]
    k.w.update(run('success', 'tracing', 'downloading', 'pending'))
    k.w.noteCall('c', 'call-c')
    k.advance(10)
    // The stopping task has failed by now; the stop has not yet cancelled the others.
    k.w.keep(run('success', 'failed', 'downloading', 'pending'), 'stopper')
    const kept = [
      ['stopper', 'failed', '', ''],
      ['c', 'downloading', 'https://cdn/c', 'call-c'],
      ['d', 'pending', '', ''],
    ]
    expect(k.stored()).toEqual(kept)
    expect(k.pendingTimers()).toBe(0)
    k.w.update(run('success', 'failed', 'cancelled', 'cancelled'))
    k.advance(JOURNAL_WRITE_INTERVAL_MS)
    k.w.flush()
    k.w.detach()
    expect(k.stored()).toEqual(kept)
  })

  it('a storage that refuses the write is logged, and the next change tries again', () => {
    const storage = createMemoryStorage()
    const logged: unknown[] = []
    let full = true
    const w = createJournalWriter({
      storage: {
        ...storage,
        setItem: (k, v) => {
          if (full) throw new Error('QuotaExceededError')
          storage.setItem(k, v)
        },
      },
      key: KEY,
      now: () => 0,
      setTimeout: (fn) => (fn(), 1),
      clearTimeout: () => {},
      log: (m) => void logged.push(m),
    })
    w.update(one())
    expect(logged).toEqual(['[batch] 写入批量下载记录失败'])
    full = false
    w.update(one())
    expect(storage.getItem(KEY)).not.toBeNull()
  })
})

describe('reading a journal', () => {
  it.each([
    ['not JSON', '{"shareUrl":', /^JSON 无效/],
    ['not a list', '{"tasks":[]}', /^不是列表$/],
    ['an entry that is not an object', '[1]', /^第 1 条不是对象$/],
    ['a text field of the wrong type', JSON.stringify([entry({}), { ...entry({}), callId: 7 }]), /^第 2 条的 callId 不是文本$/],
    ['headers with a number', JSON.stringify([{ ...entry({}), headers: { Referer: 1 } }]), /^第 1 条的 headers 无效$/],
    ['headers as a list', JSON.stringify([{ ...entry({}), headers: ['x'] }]), /^第 1 条的 headers 无效$/],
    ['neither a link nor an address', JSON.stringify([entry({ shareUrl: '' })]), /^第 1 条既无链接也无下载地址$/],
  ])('refuses %s', (_n, text, error) => {
    const r = parseJournal(text)
    expect(r.ok).toBe(false)
    if (!r.ok) expect(r.error).toMatch(error)
  })

  it('takes missing fields as empty', () => {
    expect(parseJournal(JSON.stringify([{ downloadUrl: 'https://cdn/a' }]))).toEqual({
      ok: true,
      entries: [{ shareUrl: '', status: '', title: '', filename: '', downloadUrl: 'https://cdn/a', headers: null, taskId: '', callId: '' }],
    })
  })

  it('drops an unparsable or empty journal (logging the former), and keeps a good one', () => {
    const good = [entry({ downloadUrl: 'https://cdn/a', headers: H, callId: 'c1' })]
    for (const [text, want, logs] of [
      ['[oops', null, 1],
      ['[]', null, 0],
      [JSON.stringify(good), good, 0],
    ] as const) {
      const storage = createMemoryStorage({ [KEY]: text })
      const logged: unknown[] = []
      expect(readJournal(storage, 10001, (m) => void logged.push(m))).toEqual(want)
      expect(storage.getItem(KEY)).toBe(want ? text : null)
      expect(logged).toHaveLength(logs)
    }
    expect(readJournal(createMemoryStorage(), 10001, () => {})).toBeNull()
  })
})

describe('planning a resume from the host answers', () => {
  const withAddress = (id: string, callId: string) =>
    entry({ shareUrl: `https://v.douyin.com/${id}/`, taskId: id, callId, status: 'downloading', title: 'T' + id, filename: id + '.mp4', downloadUrl: 'https://cdn/' + id, headers: H })
  const direct = (id: string) => ({ shareUrl: `https://v.douyin.com/${id}/`, directUrl: 'https://cdn/' + id, headers: H, title: 'T' + id, filename: id + '.mp4' })

  it.each([
    ['saved while the page was away: done, not repeated', { c1: { ok: true, data: '/videos/a.mp4' } }, ['a'], [], [{ shareUrl: B }]],
    ['ended with an error: downloaded again', { c1: { ok: false, error: 'HTTP|503|x' } }, [], [], [direct('a'), { shareUrl: B }]],
    ['cancelled: downloaded again', { c1: { ok: false, error: 'CANCELLED|下载已取消' } }, [], [], [direct('a'), { shareUrl: B }]],
    ['an odd success without a path: downloaded again', { c1: { ok: true, data: '' } }, [], [], [direct('a'), { shareUrl: B }]],
    ['unknown (the host restarted)', { c1: 'unknown' }, [], [], [direct('a'), { shareUrl: B }]],
    ['no answer at all', null, [], [], [direct('a'), { shareUrl: B }]],
    ['still running after the cancel: left to the host', { c1: 'running' }, [], ['a'], [{ shareUrl: B }]],
  ])('%s', (_n, results, done, leftRunning, items) => {
    const entries = [withAddress('a', 'c1'), entry({ shareUrl: B, taskId: 'b' })]
    const plan = planResume(entries, results as Record<string, unknown> | null)
    expect(plan.done.map((e) => e.taskId)).toEqual(done)
    expect(plan.leftRunning.map((e) => e.taskId)).toEqual(leftRunning)
    expect(plan.items).toEqual(items)
  })

  it('an address without a call id (never sent, or sent blocking) is downloaded directly', () => {
    const e = withAddress('a', '')
    expect(planResume([e], { '': { ok: true, data: '/x.mp4' } }).items).toEqual([direct('a')])
  })
})

describe('"继续下载"', () => {
  function hostKit(script: (ids: string[], round: number) => Record<string, unknown>) {
    const asked: string[][] = []
    const cancelled: string[] = []
    let slept = 0
    const host: ResumeHost = {
      callResults: vi.fn(async (ids: string[]) => {
        asked.push(ids)
        return script(ids, asked.length)
      }),
      cancelDownload: vi.fn(async (id: string) => void cancelled.push(id)),
      sleep: vi.fn(async (ms: number) => void (slept += ms)),
    }
    return { host, asked, cancelled, slept: () => slept }
  }

  const journal = [
    entry({ shareUrl: A, taskId: 'ta', callId: 'ca', status: 'downloading', title: '甲', filename: 'a.mp4', downloadUrl: 'https://cdn/a', headers: H }),
    entry({ shareUrl: B, taskId: 'tb', callId: 'cb', status: 'downloading', title: '乙', filename: 'b.mp4', downloadUrl: 'https://cdn/b', headers: H }),
    entry({ shareUrl: C, taskId: 'tc', status: 'pending' }),
  ]

  it('cancels what still runs, waits for it to end, then runs the rest: addresses directly, links traced', async () => {
    const h = hostKit((ids, round) =>
      Object.fromEntries(
        ids.map((id) => [id, id === 'ca' ? { ok: true, data: '/videos/a.mp4' } : round < 3 ? 'running' : { ok: false, error: 'CANCELLED|下载已取消' }]),
      ),
    )
    const k = runKit({ resumeHost: h.host })
    const started = vi.fn()
    const done = k.run.resume(journal, started)
    await flush()
    await flush()
    expect(h.asked).toEqual([['ca', 'cb'], ['cb'], ['cb']])
    expect(h.cancelled).toEqual(['tb'])
    expect(started).toHaveBeenCalledTimes(1)
    const tasks = k.current()!.getTasks()
    expect(tasks.map((t) => [t.shareUrl, t.directUrl, t.title, t.filename, t.saveDir])).toEqual([
      [B, 'https://cdn/b', '乙', 'b.mp4', '/videos'],
      [C, '', '', '', '/videos'],
    ])
    // Only the link without an address is traced; the address goes straight to the download.
    expect(k.f.traces.map((t) => t.args.shareUrl)).toEqual([C])
    expect(k.f.downloads.map((d) => [d.args.URL, d.args.Filename, d.args.Headers])).toEqual([['https://cdn/b', 'b.mp4', H]])
    expect(k.journal).toEqual(['open'])
    k.f.downloads[0].reply.resolve('/videos/b.mp4')
    k.f.traces[0].reply.reject(new Error('作品已删除'))
    await expect(done).resolves.toBe(true)
    expect(k.journal).toEqual(['open', 'close'])
    expect(k.notices).toEqual([['批量下载完成', '成功 1 个，失败 1 个']])
  })

  it('after a host restart every call is unknown: nothing to cancel, every address downloaded again', async () => {
    const h = hostKit((ids) => Object.fromEntries(ids.map((id) => [id, 'unknown'])))
    const k = runKit({ resumeHost: h.host })
    void k.run.resume(journal)
    await flush()
    expect(h.cancelled).toEqual([])
    expect(k.f.downloads.map((d) => d.args.URL)).toEqual(['https://cdn/a', 'https://cdn/b'])
    expect(k.f.traces).toHaveLength(0)
  })

  it('a host that cannot be asked counts as restarted', async () => {
    const host: ResumeHost = { callResults: () => Promise.reject(new TypeError('Failed to fetch')), cancelDownload: vi.fn(async () => {}), sleep: async () => {} }
    const k = runKit({ resumeHost: host })
    void k.run.resume(journal)
    await flush()
    expect(k.f.downloads.map((d) => d.args.URL)).toEqual(['https://cdn/a', 'https://cdn/b'])
  })

  it('a download that will not stop is left to the host after the wait, never started twice', async () => {
    const h = hostKit((ids) => Object.fromEntries(ids.map((id) => [id, 'running'])))
    const k = runKit({ resumeHost: h.host })
    void k.run.resume(journal)
    await waitFor(() => expect(k.created).toHaveLength(1))
    expect(h.slept()).toBe(RESUME_CANCEL_WAIT_MS)
    expect(h.cancelled).toEqual(['ta', 'tb'])
    expect(k.current()!.getTasks().map((t) => t.shareUrl)).toEqual([C])
  })

  it('everything already saved: no run, and the journal goes', async () => {
    const h = hostKit((ids) => Object.fromEntries(ids.map((id) => [id, { ok: true, data: '/videos/' + id }])))
    const k = runKit({ resumeHost: h.host })
    await expect(k.run.resume(journal.slice(0, 2))).resolves.toBe(true)
    expect(k.created).toHaveLength(0)
    expect(k.journal).toEqual(['close'])
    expect(k.notices).toEqual([])
    expect(k.state.running).toBe(false)
  })

  it('makes the starting checks first: busy, runtime, save folder', async () => {
    const h = hostKit(() => ({}))
    const busy = runKit({ resumeHost: h.host })
    void busy.run.start(A)
    await flush()
    await expect(busy.run.resume(journal)).resolves.toBe(false)
    busy.run.cancel()
    await flush()
    // An unfinished row (a retried one) of the shown queue refuses too.
    busy.current()!.retry(busy.current()!.getTasks()[0].id, { retrace: true })
    const started = vi.fn()
    await expect(busy.run.resume(journal, started)).resolves.toBe(false)
    expect(busy.toasts).toEqual([['有任务正在进行，请等待完成或先取消', 'info']])
    expect(started).not.toHaveBeenCalled()

    const noRuntime = runKit({ resumeHost: h.host, autoConvert: { enabled: () => true, ensureRuntime: async () => false } })
    await expect(noRuntime.run.resume(journal)).resolves.toBe(false)
    expect(noRuntime.toasts).toEqual([['请先下载音视频处理插件', 'info']])

    const noFolder = runKit({ resumeHost: h.host, getSavePath: () => '', openDirectoryDialog: async () => '' })
    await expect(noFolder.run.resume(journal)).resolves.toBe(false)
    expect(h.asked).toEqual([])
    expect(noFolder.created).toHaveLength(0)
  })
})

describe('a run stopped by the cloud', () => {
  it.each([
    [
      'an expired sign-in: the journal is kept with the refused task, and the page goes to /login',
      new ApiError('unauthorized', '登录已过期', { code: 401 }),
      (ids: string[]) => ['open', 'keep ' + ids[0]],
      1,
      0,
    ],
    [
      'no points left: the run is over, the journal goes, and the balance is read again',
      new ApiError('service', '积分不足，请充值', { code: 402 }),
      () => ['open', 'close'],
      0,
      1,
    ],
  ])('%s', async (_n, err, journalCalls, logins, refreshes) => {
    const goLogin = vi.fn()
    const k = runKit({ goLogin })
    const done = k.run.start(`${A}\n${B}\n${C}`)
    await flush()
    k.f.traces[0].reply.reject(err)
    await done
    const ids = k.current()!.getTasks().map((t) => t.id)
    expect(k.current()!.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
    expect(k.journal).toEqual(journalCalls(ids))
    expect(goLogin).toHaveBeenCalledTimes(logins)
    expect(k.deps.refreshUser).toHaveBeenCalledTimes(refreshes)
    expect(k.notices).toEqual([['批量下载已停止', err.message]])
    expect(k.state.running).toBe(false)
  })
})
