// The processing page's file list: adding files, background metadata, counts and the texts of
// its columns. The list lives in a module-level instance so it survives leaving the page.
import type { VideoFileMetaAnswer } from '../platform/videoOps'
import type { RowMeta } from './params'

export type RowStatus = 'pending' | 'queued' | 'probing' | 'processing' | 'success' | 'skipped' | 'failed' | 'cancelled'

export interface ProcessRow {
  id: string
  path: string
  name: string
  status: RowStatus
  progress: number
  meta: RowMeta | null
  output: string
  error: string
  fissionCount: number
}

const ACTIVE: readonly RowStatus[] = ['queued', 'probing', 'processing']
export const isActive = (s: RowStatus) => ACTIVE.includes(s)
export const isInProgress = (s: RowStatus) => s === 'probing' || s === 'processing'

export const PROBE_GROUP = 100

/** The part after the last slash or backslash. */
export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return i >= 0 ? path.slice(i + 1) : path
}

/** A probe answer with a size or a width is metadata; anything else is none. */
export function metaFromAnswer(a: VideoFileMetaAnswer | null | undefined): RowMeta | null {
  if (!a) return null
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
  if (!num(a.size) && !num(a.width)) return null
  return { width: num(a.width), height: num(a.height), size: num(a.size), duration: num(a.duration_ms) }
}

export interface RowsDeps {
  /** Reactive in the pages; rows are changed in place. */
  list: ProcessRow[]
  probeLocalVideoMeta(path: string): Promise<VideoFileMetaAnswer | null>
  /**
   * A whole group in one call, the answers in the order of the paths. When given, each group is one
   * request and one outcome instead of one of each per file.
   */
  probeLocalVideoMetaList?(paths: string[]): Promise<readonly (VideoFileMetaAnswer | null)[]>
  /**
   * Runs fn before the next paint (requestAnimationFrame in the pages). Answers wait for it, so
   * those that arrive between two frames reach the rows in one update, at most
   * META_ROWS_PER_FRAME rows per frame. Absent: all are applied as they come.
   */
  frame?(fn: () => void): void
  log(...args: unknown[]): void
}

/**
 * Rows whose metadata one frame takes at most. Each new text in the table lays the whole table out
 * again; a hundred rows' worth in one frame kept the page from answering for longer than a frame
 * should take, so a group's answers reach the screen over a few frames.
 */
export const META_ROWS_PER_FRAME = 25

/** More rows than this are appended in several writes (an argument list has its limits). */
const PUSH_CHUNK = 10_000

export function createProcessRows(deps: RowsDeps) {
  const { list } = deps
  let counter = 0
  const byId = new Map<string, ProcessRow>()
  // Adding a folder asks this once per file; a scan of the list would make adding quadratic.
  const byPath = new Map<string, ProcessRow>()
  /** Answers waiting for the next frame, by row id. */
  const arrived = new Map<string, RowMeta>()
  let frameAsked = false

  function askFrame() {
    if (frameAsked || !deps.frame) return
    frameAsked = true
    deps.frame(applyArrived)
  }

  function applyArrived() {
    frameAsked = false
    let applied = 0
    for (const [id, meta] of arrived) {
      if (deps.frame && applied >= META_ROWS_PER_FRAME) break
      arrived.delete(id)
      // The row may have been removed or the list cleared while the probe ran.
      const live = byId.get(id)
      if (!live) continue
      live.meta = meta
      applied++
    }
    if (arrived.size) askFrame()
  }

  function answered(row: ProcessRow, answer: VideoFileMetaAnswer | null | undefined) {
    const meta = metaFromAnswer(answer)
    if (!meta) return
    arrived.set(row.id, meta)
    if (deps.frame) askFrame()
    else applyArrived()
  }

  async function probeGroup(group: ProcessRow[]) {
    const many = deps.probeLocalVideoMetaList
    if (many) {
      try {
        const answers = await many(group.map((r) => r.path))
        group.forEach((r, i) => answered(r, Array.isArray(answers) ? answers[i] : null))
      } catch (err) {
        deps.log('[process] 读取视频信息失败', group.length, err)
      }
      return
    }
    await Promise.all(
      group.map(async (r) => {
        try {
          answered(r, await deps.probeLocalVideoMeta(r.path))
        } catch (err) {
          deps.log('[process] 读取视频信息失败', r.path, err)
        }
      }),
    )
  }

  async function probeInGroups(rows: ProcessRow[]) {
    for (let i = 0; i < rows.length; i += PROBE_GROUP) await probeGroup(rows.slice(i, i + PROBE_GROUP))
  }

  /** Adds files; returns how many rows were appended. Their metadata follows in the background. */
  function addFiles(paths: readonly string[]): number {
    const fresh: ProcessRow[] = []
    for (const path of paths) {
      const existing = byPath.get(path)
      if (existing) {
        if (existing.status === 'pending' || isActive(existing.status)) continue
        Object.assign(existing, { status: 'pending', progress: 0, output: '', error: '', fissionCount: 0 })
        continue
      }
      counter++
      const row: ProcessRow = { id: 'vp' + counter, path, name: baseName(path), status: 'pending', progress: 0, meta: null, output: '', error: '', fissionCount: 0 }
      fresh.push(row)
      byPath.set(path, row)
    }
    if (!fresh.length) return 0
    // One write for the lot: the table renders once, not once per row.
    const start = list.length
    for (let i = 0; i < fresh.length; i += PUSH_CHUNK) list.push(...fresh.slice(i, i + PUSH_CHUNK))
    // The list hands back its own (reactive) rows; later writes must go through them.
    const added: ProcessRow[] = []
    for (let i = start; i < list.length; i++) {
      const row = list[i]
      added.push(row)
      byId.set(row.id, row)
      byPath.set(row.path, row)
    }
    void probeInGroups(added)
    return added.length
  }

  function remove(row: ProcessRow): boolean {
    if (isActive(row.status)) return false
    const i = list.findIndex((r) => r.id === row.id)
    if (i < 0) return false
    list.splice(i, 1)
    byId.delete(row.id)
    byPath.delete(row.path)
    return true
  }

  function clear(): void {
    list.splice(0)
    byId.clear()
    byPath.clear()
  }

  return { list, addFiles, remove, clear, byId: (id: string) => byId.get(id) }
}

export type ProcessRows = ReturnType<typeof createProcessRows>

export interface RowCounts {
  total: number
  active: number
  success: number
  skipped: number
  failed: number
}

export function countRows(list: readonly ProcessRow[]): RowCounts {
  const c: RowCounts = { total: list.length, active: 0, success: 0, skipped: 0, failed: 0 }
  for (const r of list) {
    if (r.status === 'pending' || isActive(r.status)) c.active++
    else if (r.status === 'success') c.success++
    else if (r.status === 'skipped') c.skipped++
    else c.failed++
  }
  return c
}

export function statusLabel(r: Pick<ProcessRow, 'status' | 'fissionCount'>): string {
  switch (r.status) {
    case 'pending':
      return '待处理'
    case 'queued':
      return '排队中'
    case 'probing':
    case 'processing':
      return '处理中'
    case 'success':
      return r.fissionCount > 1 ? `已完成（${r.fissionCount} 份）` : '已完成'
    case 'skipped':
      return '已跳过'
    case 'failed':
      return '失败'
    case 'cancelled':
      return '已取消'
  }
}

const KIB = 1024
const MIB = KIB * 1024
const GIB = MIB * 1024

export function sizeText(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return '-'
  if (bytes >= GIB) return (bytes / GIB).toFixed(2) + ' GB'
  if (bytes >= MIB) return (bytes / MIB).toFixed(1) + ' MB'
  return Math.max(1, Math.round(bytes / KIB)) + ' KB'
}

export function orientationText(meta: RowMeta | null): string {
  if (!meta || !(meta.width > 0) || !(meta.height > 0)) return '-'
  if (meta.width > meta.height) return '横屏'
  if (meta.width < meta.height) return '竖屏'
  return '方形'
}

export function resolutionText(meta: RowMeta | null): string {
  if (!meta || !(meta.width > 0) || !(meta.height > 0)) return '-'
  return `${meta.width}×${meta.height}`
}
