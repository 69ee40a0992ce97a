// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, type VNode } from 'vue'
import BatchTaskRow from './BatchTaskRow.vue'
import { useDownloadQueue } from '../../composables/useDownloadQueue'
import { createFrameScheduler } from '../../lib/frames'
import { fakeDeps, flush, taskRecord } from '../../lib/queue/testDeps'
import type { QueueTask } from '../../lib/queue/types'
import { budget } from '../../test/budget'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

const FRAME_MS = 16

/** A page queue whose frames are fake-clock timers, and a table of rows over its tasks. */
function table(count: number, concurrency: number) {
  const frames = createFrameScheduler({
    requestAnimationFrame: (fn) => setTimeout(fn, FRAME_MS),
    cancelAnimationFrame: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  })
  const f = fakeDeps({ frames })
  const q = useDownloadQueue(concurrency, f.deps)
  const updated = new Map<string, number>()
  // One hook for all rows: a new function each render would itself count as a changed prop.
  const onVnodeUpdated = (vnode: VNode) => {
    const id = (vnode.props as { task: QueueTask }).task.id
    updated.set(id, (updated.get(id) ?? 0) + 1)
  }
  let tableRenders = 0
  const Table = defineComponent({
    setup: () => () => {
      tableRenders++
      return h(
        'table',
        h(
          'tbody',
          q.sortedTasks.value.map((task, index) =>
            h(BatchTaskRow, {
              key: task.id,
              task,
              index,
              reprobing: false,
              speed: '',
              showConvert: false,
              openDir: true,
              onVnodeUpdated,
            }),
          ),
        ),
      )
    },
  })
  const send = (taskID: string, progress: number) => [...f.progressListeners].forEach((l) => l({ taskID, progress }))
  const frame = async () => {
    vi.advanceTimersByTime(FRAME_MS)
    await nextTick()
  }
  q.submit(Array.from({ length: count }, (_, i) => ({ id: 'r' + i, directUrl: 'https://d/' + i, filename: i + '.mp4' })))
  return { f, q, Table, updated, send, frame, renders: () => tableRenders }
}

describe('batch rows on screen', () => {
  it('with 500 queued and ten downloading, progress of all ten in one frame re-renders those ten rows once each', async () => {
    const t = table(500, 10)
    await flush()
    const w = mount(t.Table)
    await t.frame()
    expect(w.findAll('td.status[data-status="downloading"]')).toHaveLength(10)
    t.updated.clear()
    const before = t.renders()
    for (let step = 1; step <= 5; step++) for (let i = 0; i < 10; i++) t.send('r' + i, step * 7.5 + i)
    await t.frame()
    expect(t.renders() - before).toBe(1)
    expect([...t.updated.entries()].sort()).toEqual(Array.from({ length: 10 }, (_, i) => ['r' + i, 1]).sort())
    expect(w.findAll('tr')[3].text()).toContain('40%')
    expect(w.findAll('tr')[10].text()).toContain('0%')

    // A finished download re-renders its row and the row that starts in its place.
    t.updated.clear()
    t.f.downloads[4].reply.resolve('/v/4.mp4')
    await flush()
    await t.frame()
    expect([...t.updated.keys()].sort()).toEqual(['r10', 'r4'])
    expect(w.findAll('tr')[4].find('td.status').attributes('data-status')).toBe('success')
    expect(w.findAll('tr')[10].find('td.status').attributes('data-status')).toBe('downloading')
    w.unmount()
    // 500 mounted rows under a shared, loaded machine take seconds.
  }, budget(60_000))
})

const task = (over: Partial<QueueTask> = {}): QueueTask => taskRecord({ id: 'x', ...over })

function row(t: QueueTask, over: Record<string, unknown> = {}) {
  const Host = defineComponent({
    setup: () => () => h('table', h('tbody', h(BatchTaskRow, { task: t, index: 4, reprobing: false, speed: '', showConvert: false, openDir: true, ...over }))),
  })
  const w = mount(Host)
  return { w, r: w.findComponent(BatchTaskRow) }
}

const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text)

describe('a batch row', () => {
  it('shows the cells of a downloading task', () => {
    const { w } = row(
      task({ status: 'downloading', title: '标题', progress: 37.9, sizeText: '2.0MB', resolution: 'original', meta: { aweme_id: '73', resolution: '1080p' } }),
      { speed: '8.0KB/s · 剩余 0:03' },
    )
    const cells = w.findAll('td').map((c) => c.text())
    expect(cells).toEqual(['5', '标题', '73', '1080p', 'Original', '2.0MB', '37%8.0KB/s · 剩余 0:03', '下载中', ''])
    expect(w.find('.bar').classes()).toContain('lit')
    expect(w.find('.fill').attributes('style')).toContain('width: 37%')
  })

  it('falls back to the share link and dashes, and shows the conversion column only when asked', () => {
    const plain = row(task({ convert: 'failed' })).w
    expect(plain.findAll('td').map((c) => c.text())).toEqual(['5', 'https://v.douyin.com/a/', '-', '-', '-', '-', '0%', '等待中', ''])
    const withConvert = row(task({ convert: 'failed', convertError: '编码失败' }), { showConvert: true })
    expect(withConvert.w.findAll('td')).toHaveLength(10)
    button(withConvert.w, '失败')!.trigger('click')
    expect(withConvert.r.emitted('error')).toEqual([['编码失败']])
  })

  it.each([
    ['a trace failure: its error text and a retrace', task({ status: 'failed', failedPhase: 'trace', error: '积分不足' }), '失败', 'error', ['积分不足']],
    ['a trace failure', task({ status: 'failed', failedPhase: 'trace', error: 'x' }), '重试', 'retry', [true]],
    ['a finished task: copy its address', task({ status: 'success', downloadUrl: 'https://cdn/v.mp4' }), '链接', 'copyLink', []],
    ['a finished task: download again without a trace', task({ status: 'success', downloadUrl: 'https://cdn/v.mp4' }), '下载', 'retry', [false]],
    ['a finished task: open its folder', task({ status: 'success', path: '/v/a.mp4' }), '查看', 'open', []],
    ['a failed probe: probe again', task({ status: 'downloading', probeFailed: true }), '探测失败', 'reprobe', []],
  ] as const)('%s', (_name, t, label, event, extra) => {
    const { w, r } = row(t)
    const b = button(w, label)
    expect(b).toBeDefined()
    b!.trigger('click')
    const got = r.emitted(event)!
    expect(got).toHaveLength(1)
    // Events about the task carry the row's task record itself.
    if (event === 'error') expect(got[0]).toEqual(extra)
    else expect(got[0]).toEqual([t, ...extra])
  })

  it('offers no actions a task does not allow', () => {
    expect(row(task({ status: 'downloading' })).w.findAll('.row-actions button')).toHaveLength(0)
    expect(button(row(task({ status: 'success', path: '/v/a.mp4' }), { openDir: false }).w, '查看')).toBeUndefined()
    expect(button(row(task({ status: 'failed', failedPhase: 'download', error: 'HTTP 404' })).w, '重试')).toBeUndefined()
  })

  it('a row being probed again reads 探测中 and can not be clicked', () => {
    const { w } = row(task({ probeFailed: true }), { reprobing: true })
    const b = w.find('td.size button')
    expect(b.text()).toBe('探测中')
    expect(b.attributes('disabled')).toBeDefined()
  })
})
