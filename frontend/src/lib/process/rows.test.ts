import { describe, expect, it, vi } from 'vitest'
import { reactive, watch } from 'vue'
import { META_ROWS_PER_FRAME, countRows, createProcessRows, orientationText, resolutionText, sizeText, statusLabel, type ProcessRow } from './rows'
import { waitFor } from '../../test/budget'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function setup(probe = vi.fn(async (_p: string) => ({ width: 540, height: 960, size: 2048, duration_ms: 2000 }) as Record<string, number> | null)) {
  const list = reactive<ProcessRow[]>([])
  const rows = createProcessRows({ list, probeLocalVideoMeta: probe, log: vi.fn() })
  return { list, rows, probe }
}

describe('adding files', () => {
  it('numbers rows page-wide, names after the last separator, probes in the background', async () => {
    const { list, rows } = setup()
    expect(rows.addFiles(['/v/a.mp4', 'C:\\v\\b.mov'])).toBe(2)
    expect(list.map((r) => [r.id, r.name, r.status])).toEqual([
      ['vp1', 'a.mp4', 'pending'],
      ['vp2', 'b.mov', 'pending'],
    ])
    await waitFor(() => expect(list[1].meta).toEqual({ width: 540, height: 960, size: 2048, duration: 2000 }))
  })

  it('the same file twice while pending appends nothing; after success it resets without a probe and keeps meta', async () => {
    const { list, rows, probe } = setup()
    rows.addFiles(['/v/a.mp4'])
    expect(rows.addFiles(['/v/a.mp4'])).toBe(0)
    await waitFor(() => expect(list[0].meta).not.toBeNull())
    Object.assign(list[0], { status: 'success', progress: 100, output: '/o/a.mp4', fissionCount: 3 })
    expect(rows.addFiles(['/v/a.mp4'])).toBe(0)
    expect(list[0]).toMatchObject({ id: 'vp1', status: 'pending', progress: 0, output: '', error: '', fissionCount: 0 })
    expect(list[0].meta).not.toBeNull()
    expect(probe).toHaveBeenCalledTimes(1)
    list[0].status = 'processing'
    expect(rows.addFiles(['/v/a.mp4'])).toBe(0)
    expect(list[0].status).toBe('processing')
  })

  it('probes 250 new files as 100, 100 and 50, each group at once, groups in order', async () => {
    const waits: { path: string; d: ReturnType<typeof deferred<Record<string, number>>> }[] = []
    const probe = vi.fn((path: string) => {
      const d = deferred<Record<string, number>>()
      waits.push({ path, d })
      return d.promise
    })
    const { rows, list } = setup(probe)
    rows.addFiles(Array.from({ length: 250 }, (_, i) => `/v/${i}.mp4`))
    const sizes: number[] = []
    for (let group = 0; group < 3; group++) {
      await waitFor(() => expect(probe.mock.calls.length).toBe([100, 200, 250][group]))
      await Promise.resolve()
      expect(probe.mock.calls.length).toBe([100, 200, 250][group])
      const open = waits.splice(0)
      sizes.push(open.length)
      expect(open[0].path).toBe(`/v/${group * 100}.mp4`)
      for (const w of open) w.d.resolve({ size: 1 })
    }
    expect(sizes).toEqual([100, 100, 50])
    await waitFor(() => expect(list[249].meta).toEqual({ width: 0, height: 0, size: 1, duration: 0 }))
  })

  it.each([
    ['a failure', () => Promise.reject(new Error('x'))],
    ['an answer without size or width', async () => ({ height: 5, duration_ms: 9 })],
    ['null', async () => null],
  ])('%s leaves meta null', async (_n, answer) => {
    const { rows, list, probe } = setup(vi.fn(answer) as never)
    rows.addFiles(['/v/a.mp4'])
    await waitFor(() => expect(probe).toHaveBeenCalled())
    await new Promise((r) => setTimeout(r, 0))
    expect(list[0].meta).toBeNull()
  })

  it('drops an answer for a row no longer listed', async () => {
    const d = deferred<Record<string, number>>()
    const { rows, list } = setup(vi.fn(() => d.promise))
    rows.addFiles(['/v/a.mp4'])
    const gone = list[0]
    rows.clear()
    rows.addFiles(['/v/a.mp4'])
    d.resolve({ width: 1, height: 1, size: 1 })
    await new Promise((r) => setTimeout(r, 0))
    expect(gone.meta).toBeNull()
    expect(list[0].id).toBe('vp2')
  })

  it('remove: refused for queued and in-progress rows', () => {
    const { rows, list } = setup()
    rows.addFiles(['/a', '/b', '/c'])
    list[0].status = 'queued'
    list[1].status = 'processing'
    expect(rows.remove(list[0])).toBe(false)
    expect(rows.remove(list[1])).toBe(false)
    expect(rows.remove(list[2])).toBe(true)
    expect(list.map((r) => r.id)).toEqual(['vp1', 'vp2'])
  })
})

describe('a folder of many files', () => {
  type Answer = Record<string, number> | null

  /** The list form of the probe, each call held until the test answers it. */
  function listSetup() {
    const calls: { paths: string[]; d: ReturnType<typeof deferred<readonly Answer[]>> }[] = []
    const probeList = vi.fn((paths: string[]) => {
      const d = deferred<readonly Answer[]>()
      calls.push({ paths, d })
      return d.promise
    })
    const single = vi.fn(async () => null)
    const frames: (() => void)[] = []
    const list = reactive<ProcessRow[]>([])
    const log = vi.fn()
    const rows = createProcessRows({
      list,
      probeLocalVideoMeta: single,
      probeLocalVideoMetaList: probeList,
      frame: (fn) => frames.push(fn),
      log,
    })
    const runFrames = () => frames.splice(0).forEach((f) => f())
    return { list, rows, probeList, single, calls, frames, runFrames, log }
  }

  it('adding 500 rows is one write of the list; the same paths again add nothing', () => {
    const { list, rows } = listSetup()
    let writes = 0
    watch(() => list.length, () => writes++, { flush: 'sync' })
    const paths = Array.from({ length: 500 }, (_, i) => `/v/clip-${i}.mp4`)
    expect(rows.addFiles(paths)).toBe(500)
    expect(writes).toBe(1)
    expect(list.map((r) => r.id)).toEqual(paths.map((_, i) => 'vp' + (i + 1)))
    expect(rows.addFiles([...paths].reverse())).toBe(0)
    expect(writes).toBe(1)
    // A path twice in one call is one row.
    expect(rows.addFiles(['/v/new.mp4', '/v/new.mp4'])).toBe(1)
    expect(list.map((r) => r.path).filter((p) => p === '/v/new.mp4')).toHaveLength(1)
  })

  it('a removed or cleared path can be added again as a new row', () => {
    const { list, rows } = listSetup()
    rows.addFiles(['/a', '/b'])
    expect(rows.remove(list[0])).toBe(true)
    expect(rows.addFiles(['/a', '/b'])).toBe(1)
    expect(list.map((r) => [r.id, r.path])).toEqual([
      ['vp2', '/b'],
      ['vp3', '/a'],
    ])
    rows.clear()
    expect(rows.addFiles(['/b'])).toBe(1)
    expect(list.map((r) => r.id)).toEqual(['vp4'])
  })

  it('250 files: three calls of 100, 100 and 50 paths, each sent once the one before answered', async () => {
    const { rows, probeList, single, calls, runFrames, list } = listSetup()
    rows.addFiles(Array.from({ length: 250 }, (_, i) => `/v/${i}.mp4`))
    for (const [group, size] of [100, 100, 50].entries()) {
      await waitFor(() => expect(probeList).toHaveBeenCalledTimes(group + 1))
      await new Promise((r) => setTimeout(r, 0))
      expect(probeList).toHaveBeenCalledTimes(group + 1)
      const { paths, d } = calls[group]
      expect(paths).toEqual(Array.from({ length: size }, (_, i) => `/v/${group * 100 + i}.mp4`))
      d.resolve(paths.map((_, i) => ({ width: 100 + i, height: 200, size: 300, duration_ms: 400 })))
    }
    await waitFor(() => expect(calls).toHaveLength(3))
    await new Promise((r) => setTimeout(r, 0))
    for (let i = 0; i < 20 && !list[249].meta; i++) runFrames()
    expect(single).not.toHaveBeenCalled()
    expect(list[0].meta).toEqual({ width: 100, height: 200, size: 300, duration: 400 })
    expect(list[249].meta).toEqual({ width: 149, height: 200, size: 300, duration: 400 })
  })

  it('a group answer waits for the next frame and reaches the rows 25 per frame, in list order', async () => {
    expect(META_ROWS_PER_FRAME).toBe(25)
    const { list, rows, calls, frames, runFrames } = listSetup()
    rows.addFiles(Array.from({ length: 100 }, (_, i) => `/v/${i}.mp4`))
    await waitFor(() => expect(calls).toHaveLength(1))
    calls[0].d.resolve(calls[0].paths.map((_, i) => ({ width: i + 1, height: 2, size: 3 })))
    await waitFor(() => expect(frames).toHaveLength(1))
    expect(list.every((r) => r.meta === null)).toBe(true)
    const filled: number[] = []
    while (frames.length) {
      runFrames()
      filled.push(list.filter((r) => r.meta).length)
      // Always a leading run of rows: the first ones in the list go first.
      expect(list.slice(0, filled[filled.length - 1]).every((r, i) => r.meta?.width === i + 1)).toBe(true)
    }
    expect(filled).toEqual([25, 50, 75, 100])
  })

  it('answers of the one-file form that arrive apart reach the rows in one update per frame', async () => {
    const waits: ReturnType<typeof deferred<Answer>>[] = []
    const frames: (() => void)[] = []
    const list = reactive<ProcessRow[]>([])
    const rows = createProcessRows({
      list,
      probeLocalVideoMeta: () => {
        const d = deferred<Answer>()
        waits.push(d)
        return d.promise
      },
      frame: (fn) => frames.push(fn),
      log: vi.fn(),
    })
    rows.addFiles(Array.from({ length: 40 }, (_, i) => `/v/${i}.mp4`))
    // A watcher flushed like a render: it runs once per update of the rows.
    let updates = 0
    watch(() => list.map((r) => r.meta), () => updates++)
    expect(waits).toHaveLength(40)
    for (const d of waits) {
      d.resolve({ size: 7 })
      await new Promise((r) => setTimeout(r, 0))
    }
    expect(updates).toBe(0)
    expect(frames).toHaveLength(1)
    frames.splice(0).forEach((f) => f())
    await new Promise((r) => setTimeout(r, 0))
    expect(updates).toBe(1)
    expect(list.filter((r) => r.meta).length).toBe(25)
    frames.splice(0).forEach((f) => f())
    await new Promise((r) => setTimeout(r, 0))
    expect(updates).toBe(2)
    expect(list.every((r) => r.meta?.size === 7)).toBe(true)
    expect(frames).toHaveLength(0)
  })

  it('an answer for a row gone before its frame is dropped; answers missing or failed leave meta null', async () => {
    const { list, rows, calls, runFrames, log } = listSetup()
    rows.addFiles(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4', '/v/d.mp4'])
    await waitFor(() => expect(calls).toHaveLength(1))
    // d has no answer at all: the host sent fewer than asked for.
    calls[0].d.resolve([{ width: 1, height: 1, size: 1 }, { width: 2, height: 2, size: 2 }, { height: 5 }])
    await new Promise((r) => setTimeout(r, 0))
    const [a, b] = [list[0], list[1]]
    rows.remove(b)
    runFrames()
    expect(a.meta).toEqual({ width: 1, height: 1, size: 1, duration: 0 })
    expect(b.meta).toBeNull()
    expect(list.map((r) => [r.path, r.meta])).toEqual([
      ['/v/a.mp4', { width: 1, height: 1, size: 1, duration: 0 }],
      ['/v/c.mp4', null],
      ['/v/d.mp4', null],
    ])

    rows.clear()
    rows.addFiles(['/v/e.mp4'])
    await waitFor(() => expect(calls).toHaveLength(2))
    calls[1].d.reject(new Error('本地服务连接已断开'))
    await new Promise((r) => setTimeout(r, 0))
    runFrames()
    expect(list[0].meta).toBeNull()
    expect(log).toHaveBeenCalledWith('[process] 读取视频信息失败', 1, expect.any(Error))
  })
})

describe('texts', () => {
  it.each([
    ['pending', 0, '待处理'],
    ['queued', 0, '排队中'],
    ['probing', 0, '处理中'],
    ['processing', 0, '处理中'],
    ['success', 0, '已完成'],
    ['success', 1, '已完成'],
    ['success', 3, '已完成（3 份）'],
    ['skipped', 0, '已跳过'],
    ['failed', 0, '失败'],
    ['cancelled', 0, '已取消'],
  ] as const)('%s (%i variants) → %s', (status, fissionCount, want) => {
    expect(statusLabel({ status, fissionCount })).toBe(want)
  })

  it.each([
    [0, '-'],
    [1, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.00 GB'],
  ])('size %i → %s', (bytes, want) => {
    expect(sizeText(bytes)).toBe(want)
  })

  it.each([
    [{ width: 1920, height: 1080, size: 0, duration: 0 }, '横屏', '1920×1080'],
    [{ width: 540, height: 960, size: 0, duration: 0 }, '竖屏', '540×960'],
    [{ width: 720, height: 720, size: 0, duration: 0 }, '方形', '720×720'],
    [{ width: 0, height: 0, size: 5, duration: 0 }, '-', '-'],
    [null, '-', '-'],
  ])('orientation and resolution of %j', (meta, orientation, resolution) => {
    expect(orientationText(meta)).toBe(orientation)
    expect(resolutionText(meta)).toBe(resolution)
  })

  it('counts: active holds pending and running, failed holds cancelled', () => {
    const { rows, list } = setup()
    rows.addFiles(['1', '2', '3', '4', '5', '6', '7'])
    const st = ['pending', 'queued', 'processing', 'success', 'skipped', 'failed', 'cancelled'] as const
    st.forEach((s, i) => (list[i].status = s))
    expect(countRows(list)).toEqual({ total: 7, active: 3, success: 1, skipped: 1, failed: 2 })
  })
})
