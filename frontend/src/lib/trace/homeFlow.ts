import type { CloudUser, TraceMeta, TraceReply, TraceSource } from '../../api/cloud'
import { errorMessage, isSessionExpired } from '../../api/errors'
import type { ToastType } from '../toastType'
import type { AutoConvertHooks, ConvertStatus } from '../download/autoConvert'
import type { DownloadVideoInput, DownloadVideoOptions } from '../download/singleDownload'
import type { FilenameInput } from '../filename/build'
import type { EnrichedTrace } from './enrichTrace'
import { isTraceableText, MSG_INVALID_LINK, MSG_TRACING } from './linkCheck'
import { addRecentRecord, type RecentRecord } from './recentRecords'
import { traceSuccessText } from './statusLine'

export type TraceStatus = '' | 'loading' | 'success' | 'error'

/** Everything the home page shows; kept for the life of the page. */
export interface HomeState {
  text: string
  status: TraceStatus
  /** The status line. */
  message: string
  /** The failure was a lack of points: offer "去充值". */
  needRecharge: boolean
  result: EnrichedTrace | null
  recent: RecentRecord[]
  /** From the click until the download ends, the folder prompt included. */
  downloading: boolean
  /** The bytes are moving: the save folder is settled (the progress bar shows only then). */
  transferring: boolean
  /** Whole percent of the running download. */
  progress: number
}

export function initialHomeState(): HomeState {
  return { text: '', status: '', message: '', needRecharge: false, result: null, recent: [], downloading: false, transferring: false, progress: 0 }
}

export interface HomeDeps {
  state: HomeState
  trace(text: string): Promise<TraceReply>
  enrich(reply: TraceReply, shareUrl: string): Promise<EnrichedTrace>
  /** The signed-in user's shown points, and the write-back of a new balance. */
  currentPoints(): number
  setPoints(points: number): void
  userInfo(): Promise<CloudUser>
  goLogin(): void
  buildFilename(input: FilenameInput): string
  downloadVideo(input: DownloadVideoInput, opts: DownloadVideoOptions): Promise<string | null>
  toast(message: string, type: ToastType): void
  autoConvert: AutoConvertHooks
  convertStatus: ConvertStatus
  log?(...args: unknown[]): void
  nextId?(): number
}

/** What a download needs from a result card or a recent record. */
export interface DownloadSource {
  title?: string
  meta?: TraceMeta | null
  source?: TraceSource | null
}

/** The home page's trace and download, apart from the view. */
export function createHomeFlow(deps: HomeDeps) {
  const { state } = deps
  const log = deps.log ?? (() => {})
  let serial = 0
  let traceSeq = 0
  const nextId = deps.nextId ?? (() => Date.now() * 1000 + (serial++ % 1000))

  async function updatePoints(reply: TraceReply) {
    if (reply.remaining_points != null) {
      deps.setPoints(Number(reply.remaining_points))
      return
    }
    try {
      const u = await deps.userInfo()
      if (u && u.total_points != null) deps.setPoints(Number(u.total_points))
    } catch (err) {
      log('[home] 刷新积分失败', err)
    }
  }

  async function trace(raw: string): Promise<void> {
    if (state.status === 'loading' || state.downloading) return
    const text = raw.trim()
    if (!text) return
    if (!isTraceableText(text)) {
      Object.assign(state, { status: 'error', message: MSG_INVALID_LINK, needRecharge: false })
      return
    }
    Object.assign(state, { status: 'loading', message: MSG_TRACING, needRecharge: false, result: null })
    const seq = ++traceSeq
    try {
      const reply = (await deps.trace(text)) ?? {}
      const result = await deps.enrich(reply, text)
      // The session ended meanwhile: the answer belongs to nobody on screen now. (state may be a
      // reactive copy, so traces are compared by number, not by object.)
      if (seq !== traceSeq) return
      Object.assign(state, { result, status: 'success', message: traceSuccessText(reply, deps.currentPoints()) })
      await updatePoints(reply)
      if (seq !== traceSeq) return
      state.message = traceSuccessText(reply, deps.currentPoints())
      state.recent = addRecentRecord(state.recent, {
        id: nextId(),
        url: text,
        title: result.title ?? '',
        cover: result.meta.cover ?? '',
        resolution: result.meta.resolution ?? '',
        sizeText: result.source.size_text ?? '',
        source: result.source,
        meta: result.meta,
      })
    } catch (err) {
      if (seq !== traceSeq) return
      const message = errorMessage(err, '溯源失败')
      Object.assign(state, { status: 'error', message, needRecharge: message.includes('积分不足') })
      if (isSessionExpired(err)) deps.goLogin()
    }
  }

  /** "重新溯源": the record's link goes into the field and is traced again (and charged again). */
  function retrace(record: RecentRecord): Promise<void> {
    if (state.status === 'loading') return Promise.resolve()
    state.text = record.url
    return trace(record.url)
  }

  async function download(item: DownloadSource): Promise<void> {
    const url = item.source?.download_url ?? ''
    if (state.downloading || !url) return
    const auto = deps.autoConvert.enabled()
    if (auto && !(await deps.autoConvert.ensureRuntime())) {
      deps.toast('请先下载音视频处理插件', 'info')
      return
    }
    const filename = deps.buildFilename({ title: item.title, meta: item.meta, source: item.source })
    state.downloading = true
    state.transferring = false
    state.progress = 0
    if (auto) Object.assign(deps.convertStatus, { status: 'waiting', progress: 0, error: '', output: '', filename })
    try {
      await deps.downloadVideo(
        { url, filename, headers: item.source?.headers ?? null },
        { onStart: () => (state.transferring = true), onProgress: (p) => (state.progress = Math.floor(p)) },
      )
    } catch (err) {
      deps.toast(errorMessage(err, '下载失败'), 'error')
      if (deps.convertStatus.status === 'waiting') deps.convertStatus.status = 'idle'
    } finally {
      state.downloading = false
      state.transferring = false
      state.progress = 0
    }
  }

  /**
   * The signed-in user's session ended: the link, the result, the status line and the session
   * records go, and a trace still under way is dropped when it answers. A running download keeps
   * its flag until it ends, so no second one starts beside it.
   */
  function reset(): void {
    traceSeq++
    const { downloading, transferring, progress } = state
    Object.assign(state, initialHomeState(), { downloading, transferring, progress })
  }

  return { trace, retrace, download, reset }
}

export type HomeFlow = ReturnType<typeof createHomeFlow>
