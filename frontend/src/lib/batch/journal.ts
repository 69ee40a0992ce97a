// The batch journal: a run's unfinished tasks kept in local storage, so that a run cut short by a
// crash, a restart or a reload can go on without tracing (and paying for) a link twice.
import type { KeyValueStorage } from '../../api/storage'
import { KEY_BATCH_JOURNAL_PREFIX } from '../../api/storageKeys'
import { isTerminal } from '../queue/stateMachine'
import type { Headers, QueueTask, SubmitItem } from '../queue/types'

export interface JournalEntry {
  shareUrl: string
  status: string
  title: string
  filename: string
  /** The traced address; empty while the link still needs its trace. */
  downloadUrl: string
  headers: Headers
  taskId: string
  /** The deferred call id of the task's latest Download; empty before one was sent. */
  callId: string
}

export const JOURNAL_WRITE_INTERVAL_MS = 500

export const journalKey = (userId: unknown) => KEY_BATCH_JOURNAL_PREFIX + String(userId)

/** The journal's lines for a run: its unfinished tasks (and those kept whatever their state) in submission order. */
export function journalEntries(
  tasks: readonly QueueTask[],
  callIds: ReadonlyMap<string, string>,
  kept: ReadonlySet<string> = new Set(),
): JournalEntry[] {
  return [...tasks]
    .filter((t) => !isTerminal(t.status) || kept.has(t.id))
    .sort((a, b) => a.seq - b.seq)
    .map((t) => ({
      shareUrl: t.shareUrl,
      status: t.status,
      title: t.title,
      filename: t.filename,
      downloadUrl: t.downloadUrl || t.directUrl,
      headers: t.downloadHeaders ?? t.headers,
      taskId: t.id,
      callId: callIds.get(t.id) ?? '',
    }))
}

export type ParsedJournal = { ok: true; entries: JournalEntry[] } | { ok: false; error: string }

const TEXT_FIELDS = ['shareUrl', 'status', 'title', 'filename', 'downloadUrl', 'taskId', 'callId'] as const

function parseHeaders(v: unknown): Headers | undefined {
  if (v === null || v === undefined) return null
  if (typeof v !== 'object' || Array.isArray(v)) return undefined
  const out: Record<string, string> = {}
  for (const [k, val] of Object.entries(v)) {
    if (typeof val !== 'string') return undefined
    out[k] = val
  }
  return out
}

function parseEntry(v: unknown, i: number): JournalEntry | string {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return `第 ${i + 1} 条不是对象`
  const raw = v as Record<string, unknown>
  const e = {} as Record<(typeof TEXT_FIELDS)[number], string>
  for (const f of TEXT_FIELDS) {
    const val = raw[f] ?? ''
    if (typeof val !== 'string') return `第 ${i + 1} 条的 ${f} 不是文本`
    e[f] = val
  }
  const headers = parseHeaders(raw.headers)
  if (headers === undefined) return `第 ${i + 1} 条的 headers 无效`
  if (!e.shareUrl && !e.downloadUrl) return `第 ${i + 1} 条既无链接也无下载地址`
  return { ...e, headers }
}

/** Reads the stored text; anything but a list of well-formed entries is refused whole. */
export function parseJournal(text: string): ParsedJournal {
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch (err) {
    return { ok: false, error: 'JSON 无效: ' + (err instanceof Error ? err.message : String(err)) }
  }
  if (!Array.isArray(v)) return { ok: false, error: '不是列表' }
  const entries: JournalEntry[] = []
  for (const [i, item] of v.entries()) {
    const e = parseEntry(item, i)
    if (typeof e === 'string') return { ok: false, error: e }
    entries.push(e)
  }
  return { ok: true, entries }
}

/**
 * The journal found for a user: its entries, or null when there is nothing to offer. An empty or
 * unparsable journal is removed (and the latter logged), so it is never offered again.
 */
export function readJournal(storage: KeyValueStorage, userId: unknown, log: (...a: unknown[]) => void): JournalEntry[] | null {
  const key = journalKey(userId)
  const text = storage.getItem(key)
  if (text === null) return null
  const parsed = parseJournal(text)
  if (!parsed.ok) log('[batch] 丢弃无法解析的批量下载记录', parsed.error)
  if (!parsed.ok || parsed.entries.length === 0) {
    storage.removeItem(key)
    return null
  }
  return parsed.entries
}

export interface JournalWriterDeps {
  storage: KeyValueStorage
  key: string
  now(): number
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  log?(...args: unknown[]): void
}

/**
 * Writes a run's journal: the first state at once, later changes at most once per interval (a
 * timer writes the latest), and only when a line changed (progress alone writes nothing). The
 * lines are only built when a write may be due, so a stream of progress costs next to nothing.
 */
export function createJournalWriter(deps: JournalWriterDeps) {
  const log = deps.log ?? (() => {})
  const callIds = new Map<string, string>()
  const kept = new Set<string>()
  let tasks: readonly QueueTask[] = []
  let written: string | null = null
  let lastCheck = -Infinity
  let timer: unknown = null
  let closed = false

  function write() {
    if (timer !== null) deps.clearTimeout(timer)
    timer = null
    lastCheck = deps.now()
    const text = JSON.stringify(journalEntries(tasks, callIds, kept))
    if (text === written) return
    try {
      deps.storage.setItem(deps.key, text)
      written = text
    } catch (err) {
      log('[batch] 写入批量下载记录失败', err)
    }
  }

  function changed() {
    if (closed || timer !== null) return
    const wait = lastCheck + JOURNAL_WRITE_INTERVAL_MS - deps.now()
    if (wait <= 0) write()
    else timer = deps.setTimeout(write, wait)
  }

  return {
    /** The run's tasks as they are now. */
    update(next: readonly QueueTask[]) {
      tasks = next
      changed()
    },
    /** A Download of the task went out under this call id. */
    noteCall(taskId: string, callId: string) {
      callIds.set(taskId, callId)
      changed()
    },
    /** Writes what is waiting for the interval (the page is going away). */
    flush() {
      if (!closed && timer !== null) write()
    },
    /** The run is over: nothing to resume. */
    remove() {
      closed = true
      if (timer !== null) deps.clearTimeout(timer)
      timer = null
      try {
        deps.storage.removeItem(deps.key)
      } catch (err) {
        log('[batch] 删除批量下载记录失败', err)
      }
    },
    /**
     * Writes the run as it stands in `now`, the task `keptId` included whatever its state, and
     * nothing more: the stop about to cancel the rest must not empty the journal.
     */
    keep(now: readonly QueueTask[], keptId: string) {
      if (closed) return
      tasks = now
      kept.add(keptId)
      write()
      closed = true
    },
    /** Leaves the journal as it is now, for a later resume, and writes nothing more. */
    detach() {
      if (closed) return
      if (timer !== null) write()
      closed = true
    },
  }
}

export type JournalWriter = ReturnType<typeof createJournalWriter>

/** What the host said of a call: its outcome envelope, "running", or "unknown". */
export type CallAnswer = { ok?: unknown; data?: unknown; error?: unknown } | 'running' | 'unknown'

export function answerOf(results: Record<string, unknown> | null | undefined, callId: string): CallAnswer {
  const r = results?.[callId]
  if (r === 'running') return 'running'
  if (r && typeof r === 'object') return r as CallAnswer
  return 'unknown'
}

const savedPath = (a: CallAnswer) => typeof a === 'object' && a.ok === true && typeof a.data === 'string' && a.data !== ''

/** Downloads of the journal the host still runs: to be cancelled before the run goes on. */
export function runningCalls(entries: readonly JournalEntry[], results: Record<string, unknown> | null): JournalEntry[] {
  return entries.filter((e) => e.callId && answerOf(results, e.callId) === 'running')
}

export interface ResumePlan {
  /** Saved while the page was away: not repeated. */
  done: JournalEntry[]
  /** Still running after the cancel: the host finishes them, so they are not started twice. */
  leftRunning: JournalEntry[]
  /** The next run, in journal order: addresses downloaded directly, the rest traced again. */
  items: SubmitItem[]
}

/** The run that continues a journal, given the host's answers for its Download calls. */
export function planResume(entries: readonly JournalEntry[], results: Record<string, unknown> | null): ResumePlan {
  const plan: ResumePlan = { done: [], leftRunning: [], items: [] }
  for (const e of entries) {
    const answer: CallAnswer = e.callId ? answerOf(results, e.callId) : 'unknown'
    if (savedPath(answer)) plan.done.push(e)
    else if (answer === 'running') plan.leftRunning.push(e)
    else if (e.downloadUrl)
      plan.items.push({ shareUrl: e.shareUrl, directUrl: e.downloadUrl, headers: e.headers, title: e.title, filename: e.filename })
    else plan.items.push({ shareUrl: e.shareUrl })
  }
  return plan
}
