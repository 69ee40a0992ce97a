import { describe, expect, it, vi } from 'vitest'
import { flush } from '../queue/testDeps'
import type { QueueTask } from '../queue/types'
import type { TaskStatus } from '../queue/stateMachine'
import { runEndNotice } from './notice'
import { runKit } from './testRun'

const A = 'https://v.douyin.com/aaa/'
const B = 'https://v.douyin.com/bbb/'
const C = 'https://v.douyin.com/ccc/'

const tasks = (...statuses: TaskStatus[]) => statuses.map((status, i) => ({ id: 't' + i, seq: i, status }) as QueueTask)

describe('the notification a run ends with', () => {
  it.each([
    ['all done', false, '', tasks('success', 'success'), { title: '批量下载完成', body: '成功 2 个，失败 0 个' }],
    ['failures and cancels count as failed, as in the summary', false, '', tasks('success', 'failed', 'cancelled'), { title: '批量下载完成', body: '成功 1 个，失败 2 个' }],
    ['nothing succeeded', false, '', tasks('failed'), { title: '批量下载完成', body: '成功 0 个，失败 1 个' }],
    ['a stop', false, '积分不足，请充值', tasks('success', 'failed', 'cancelled'), { title: '批量下载已停止', body: '积分不足，请充值' }],
    ['a user cancel', true, '', tasks('success', 'cancelled'), null],
    ['a user cancel after a stop', true, '积分不足', tasks('failed'), null],
    ['an empty run', false, '', [], null],
  ])('%s', (_name, userCancelled, fatalMessage, list, want) => {
    expect(runEndNotice({ userCancelled, fatalMessage, tasks: list })).toEqual(want)
  })
})

describe('a batch run tells the desktop once', () => {
  it('when the run settles, with the counts of the table, and not for a row retried afterwards', async () => {
    const k = runKit()
    const done = k.run.start(`${A}\n${B}`)
    await flush()
    k.f.traces[0].reply.reject(new Error('作品已删除'))
    k.f.traces[1].reply.resolve({ source: { download_url: 'https://cdn/b.mp4' } })
    await flush()
    expect(k.notices).toEqual([])
    k.f.downloads[0].reply.resolve('/videos/b.mp4')
    await done
    expect(k.notices).toEqual([['批量下载完成', '成功 1 个，失败 1 个']])

    expect(k.current()!.retry(k.current()!.getTasks()[0].id, { retrace: true })).toBe(true)
    await flush()
    k.f.traces[2].reply.resolve({ source: { download_url: 'https://cdn/a.mp4' } })
    await flush()
    k.f.downloads[1].reply.resolve('/videos/a.mp4')
    await flush()
    expect(k.current()!.getTasks().map((t) => t.status)).toEqual(['success', 'success'])
    expect(k.notices).toHaveLength(1)
  })

  it('after a stop, with its message', async () => {
    const k = runKit({ getConcurrency: () => 1 })
    const done = k.run.start(`${A}\n${B}\n${C}`)
    await flush()
    k.f.traces[0].reply.reject(new Error('积分不足，请充值'))
    await done
    expect(k.current()!.getTasks().map((t) => t.status)).toEqual(['failed', 'cancelled', 'cancelled'])
    expect(k.notices).toEqual([['批量下载已停止', '积分不足，请充值']])
  })

  it('never after a user cancel', async () => {
    const k = runKit()
    const done = k.run.start(`${A}\n${B}`)
    await flush()
    k.run.cancel()
    await done
    expect(k.notices).toEqual([])
    // The next run is told again.
    const next = k.run.start(C)
    await flush()
    k.f.traces[2].reply.reject(new Error('作品已删除'))
    await next
    expect(k.notices).toEqual([['批量下载完成', '成功 0 个，失败 1 个']])
  })

  it('never for a run dropped with the session', async () => {
    const k = runKit()
    const done = k.run.start(A)
    await flush()
    const queue = k.current()!
    k.deps.setCurrent(null)
    queue.destroy()
    await done
    expect(k.notices).toEqual([])
    expect(k.journal).toEqual(['open'])
  })

  it('a failing notification reaches neither the user nor the run', async () => {
    for (const notify of [vi.fn(() => Promise.reject(new Error('no bus'))), vi.fn(() => { throw new Error('no bridge') })]) {
      const logged: unknown[][] = []
      const k = runKit({ notify, log: (...a) => void logged.push(a) })
      const done = k.run.start(A)
      await flush()
      k.f.traces[0].reply.reject(new Error('作品已删除'))
      await expect(done).resolves.toBeUndefined()
      await flush()
      expect(notify).toHaveBeenCalledTimes(1)
      expect(k.toasts).toEqual([])
      expect(k.state.running).toBe(false)
      expect(logged.map((l) => l[0])).toEqual(['[batch] 桌面通知失败'])
    }
  })
})
