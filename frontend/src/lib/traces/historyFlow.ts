import type { PageOf, TraceReply, TraceSource } from '../../api/cloud'
import { errorMessage, isSessionExpired } from '../../api/errors'
import type { DownloadVideoInput, DownloadVideoOptions } from '../download/singleDownload'
import type { FilenameInput } from '../filename/build'
import type { ToastType } from '../toastType'
import type { EnrichedTrace } from '../trace/enrichTrace'
import { probeMeta, type ProbeVideoMeta } from '../video/probe'
import {
  infoOf,
  needsProbe,
  recordLink,
  recordMetaAndSource,
  recordTitle,
  storedAddress,
  type RedownloadInfo,
  type TraceRecord,
} from './records'

export const PAGE_SIZE = 15
export const MSG_DEAD_ADDRESS = '源地址已失效'
export const MSG_NO_ADDRESS = '溯源成功但未返回下载地址'

export type RedownloadPhase = 'tracing' | 'downloading' | 'failed'

export interface TracesState {
  page: number
  total: number
  list: TraceRecord[]
  loading: boolean
  running: boolean
  /** The record being re-downloaded (its id, and the record itself). */
  currentId: unknown
  current: TraceRecord | null
  dialogOpen: boolean
  phase: RedownloadPhase
  filename: string
  /** Whole percent. */
  progress: number
  failText: string
  failKind: 'points' | 'other'
  info: RedownloadInfo
  retraceConfirmOpen: boolean
}

const emptyInfo = (): RedownloadInfo => ({ title: '-', author: '-', aweme_id: '-', size_text: '-', aspect_ratio: '-', resolution: '-' })

export function initialTracesState(): TracesState {
  return {
    page: 1,
    total: 0,
    list: [],
    loading: false,
    running: false,
    currentId: null,
    current: null,
    dialogOpen: false,
    phase: 'downloading',
    filename: '',
    progress: 0,
    failText: '',
    failKind: 'other',
    info: emptyInfo(),
    retraceConfirmOpen: false,
  }
}

export interface TracesDeps {
  state: TracesState
  traceRecords(page: number, pageSize: number): Promise<PageOf<TraceRecord> | null | undefined>
  trace(shareUrl: string): Promise<TraceReply>
  enrich(reply: TraceReply, shareUrl: string): Promise<EnrichedTrace>
  probeVideoMeta: ProbeVideoMeta
  fetchAwemeID(shareUrl: string): Promise<string>
  buildFilename(input: FilenameInput): string
  downloadVideo(input: DownloadVideoInput, opts: DownloadVideoOptions): Promise<string | null>
  setPoints(points: number): void
  toast(message: string, type: ToastType): void
  goLogin(): void
  goRecharge(): void
  log?(...args: unknown[]): void
}

/** HTTP status of a failed download, when the failure carries one. */
function httpStatusOf(err: unknown): number {
  const s = (err as { httpStatus?: unknown } | null)?.httpStatus
  return typeof s === 'number' ? s : 0
}

/** The trace history page apart from the view: list loading and the re-download of a record. */
export function createTracesFlow(deps: TracesDeps) {
  const { state } = deps
  const log = deps.log ?? (() => {})
  let loadSeq = 0
  // Each re-download has a number; answers that arrive after everything was closed, or after a
  // restart, belong to an earlier one and change nothing.
  let runSeq = 0

  /** Loads the current page; only the answer to the latest request is shown. */
  async function load(): Promise<void> {
    const seq = ++loadSeq
    state.loading = true
    try {
      const data = await deps.traceRecords(state.page, PAGE_SIZE)
      if (seq !== loadSeq) return
      state.list = Array.isArray(data?.list) ? data.list : []
      state.total = Number(data?.total) || 0
    } catch (err) {
      if (seq !== loadSeq) return
      deps.toast(errorMessage(err, '加载失败'), 'error')
      if (isSessionExpired(err)) deps.goLogin()
    } finally {
      if (seq === loadSeq) state.loading = false
    }
  }

  function setPage(page: number): Promise<void> {
    if (page === state.page) return Promise.resolve()
    state.page = page
    return load()
  }

  /** The page is shown again: reload, unless a re-download runs (its row must stay put). */
  function onReturn(): Promise<void> {
    if (state.running) return Promise.resolve()
    return load()
  }

  function closeAll(): void {
    runSeq++
    state.dialogOpen = false
    state.retraceConfirmOpen = false
    state.running = false
    state.current = null
    state.currentId = null
  }

  function fail(text: string, kind: 'points' | 'other' = 'other') {
    state.phase = 'failed'
    state.failText = text
    state.failKind = kind
  }

  function deadAddress() {
    fail(MSG_DEAD_ADDRESS)
    state.retraceConfirmOpen = true
  }

  async function downloadStep(seq: number, url: string, filename: string, headers: TraceSource['headers']): Promise<void> {
    Object.assign(state, { phase: 'downloading', progress: 0, failText: '', filename })
    let path: string | null
    try {
      path = await deps.downloadVideo(
        { url, filename, headers: headers ?? null },
        { onDownloaded: null, onProgress: (p) => seq === runSeq && (state.progress = Math.floor(p)) },
      )
    } catch (err) {
      if (seq !== runSeq) return
      const status = httpStatusOf(err)
      log('[traces] 重新下载失败', { url, filename, error: errorMessage(err) })
      if (status >= 400 && status <= 499) deadAddress()
      else fail(errorMessage(err, '下载失败'))
      return
    }
    if (seq !== runSeq) return
    if (path) state.progress = 100
    closeAll()
  }

  /** Re-download of a record from its stored address; ignored while one runs or without an address. */
  async function redownload(record: TraceRecord): Promise<void> {
    const url = storedAddress(record)
    if ((state.running && state.current !== record) || !url) return
    const seq = ++runSeq
    Object.assign(state, {
      running: true,
      currentId: record.id,
      current: record,
      phase: 'downloading',
      progress: 0,
      failText: '',
      failKind: 'other',
      filename: '',
      retraceConfirmOpen: false,
    })
    const title = recordTitle(record)
    let { meta, source } = recordMetaAndSource(record)
    if (needsProbe(meta)) {
      let answer: Awaited<ReturnType<ProbeVideoMeta>> = null
      try {
        answer = await deps.probeVideoMeta(url, null)
      } catch {
        answer = null
      }
      if (seq !== runSeq) return
      if (!answer || !(Number(answer.width) > 0) || !(Number(answer.height) > 0)) {
        Object.assign(state, { info: infoOf(title, meta, source), dialogOpen: true })
        deadAddress()
        return
      }
      const filled = await probeMeta(async () => answer, meta, url, null, true)
      meta = filled.meta
      if (!source.size_bytes && filled.size > 0) source = { ...source, size_bytes: filled.size }
      if (!meta.aweme_id && recordLink(record)) {
        let id = ''
        try {
          id = (await deps.fetchAwemeID(recordLink(record))) || ''
        } catch {
          id = ''
        }
        if (seq !== runSeq) return
        if (id) meta = { ...meta, aweme_id: id }
      }
    }
    state.info = infoOf(title, meta, source)
    state.dialogOpen = true
    await downloadStep(seq, url, deps.buildFilename({ title, meta, source }), null)
  }

  /** "重新溯源并下载": trace the record's link again (charged) and download the fresh address. */
  async function retrace(): Promise<void> {
    const record = state.current
    if (!record) return
    const seq = ++runSeq
    Object.assign(state, { retraceConfirmOpen: false, dialogOpen: true, phase: 'tracing', progress: 0, failText: '', failKind: 'other' })
    const link = recordLink(record)
    let result: EnrichedTrace
    try {
      const reply = (await deps.trace(link)) ?? {}
      if (seq !== runSeq) return
      result = await deps.enrich(reply, link)
      if (seq !== runSeq) return
      if (reply.remaining_points != null) deps.setPoints(Number(reply.remaining_points))
      if (!result.source.download_url) throw new Error(MSG_NO_ADDRESS)
    } catch (err) {
      if (seq !== runSeq) return
      const message = errorMessage(err, '溯源失败')
      if (isSessionExpired(err)) {
        closeAll()
        deps.goLogin()
      } else if (message.includes('积分不足')) {
        fail(message, 'points')
      } else {
        deps.toast(message, 'error')
        fail(message)
      }
      return
    }
    const title = result.title || recordTitle(record)
    state.info = infoOf(title, result.meta, result.source)
    const filename = deps.buildFilename({ title, meta: result.meta, source: result.source })
    await downloadStep(seq, result.source.download_url ?? '', filename, result.source.headers)
  }

  /** "重新开始": the re-download again from its first step. */
  function restart(): Promise<void> {
    const record = state.current
    if (!record) return Promise.resolve()
    return redownload(record)
  }

  /** "去充值". */
  function recharge(): void {
    closeAll()
    deps.goRecharge()
  }

  return { load, setPage, onReturn, redownload, retrace, restart, recharge, closeAll }
}

export type TracesFlow = ReturnType<typeof createTracesFlow>

/** The phase line under the bar; a download backing off reads "等待重试", not a bar stuck at 0. */
export function phaseText(phase: RedownloadPhase, singleMessage: string): string {
  if (phase === 'tracing') return '溯源中...'
  if (phase === 'downloading') return singleMessage === '等待重试' ? '等待重试' : '下载中...'
  return ''
}
