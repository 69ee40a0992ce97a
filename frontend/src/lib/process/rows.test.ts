import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { countRows, createProcessRows, orientationText, resolutionText, sizeText, statusLabel, type ProcessRow } from './rows'

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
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
    await vi.waitFor(() => expect(list[1].meta).toEqual({ width: 540, height: 960, size: 2048, duration: 2000 }))
  })

  it('the same file twice while pending appends nothing; after success it resets without a probe and keeps meta', async () => {
    const { list, rows, probe } = setup()
    rows.addFiles(['/v/a.mp4'])
    expect(rows.addFiles(['/v/a.mp4'])).toBe(0)
    await vi.waitFor(() => expect(list[0].meta).not.toBeNull())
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
      await vi.waitFor(() => expect(probe.mock.calls.length).toBe([100, 200, 250][group]))
      await Promise.resolve()
      expect(probe.mock.calls.length).toBe([100, 200, 250][group])
      const open = waits.splice(0)
      sizes.push(open.length)
      expect(open[0].path).toBe(`/v/${group * 100}.mp4`)
      for (const w of open) w.d.resolve({ size: 1 })
    }
    expect(sizes).toEqual([100, 100, 50])
    await vi.waitFor(() => expect(list[249].meta).toEqual({ width: 0, height: 0, size: 1, duration: 0 }))
  })

  it.each([
    ['a failure', () => Promise.reject(new Error('x'))],
    ['an answer without size or width', async () => ({ height: 5, duration_ms: 9 })],
    ['null', async () => null],
  ])('%s leaves meta null', async (_n, answer) => {
    const { rows, list, probe } = setup(vi.fn(answer) as never)
    rows.addFiles(['/v/a.mp4'])
    await vi.waitFor(() => expect(probe).toHaveBeenCalled())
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
