import { isSessionExpired } from '../../api/errors'
import type { FatalStopKind } from './types'

export type TaskErrorKind = 'HTTP' | 'COMMIT' | 'CANCELLED' | 'TIMEOUT' | 'IO' | 'UNKNOWN' | 'FS' | 'DISKFULL'

export interface TaskError {
  kind: TaskErrorKind
  message: string
  /** HTTP status for kind HTTP, else 0. */
  status: number
  /** The finished temporary file for kind COMMIT, else empty. */
  tmpPath: string
}

const SIMPLE_KINDS: readonly TaskErrorKind[] = ['CANCELLED', 'TIMEOUT', 'IO', 'UNKNOWN', 'FS', 'DISKFULL']

/** Splits the host's structured error text: KIND|message, HTTP|status|message, COMMIT|path|message. */
export function parseTaskError(text: string): TaskError {
  const parts = text.split('|')
  const head = parts[0]
  if (head === 'HTTP' && parts.length >= 3) {
    const status = parseInt(parts[1], 10)
    return { kind: 'HTTP', status: Number.isFinite(status) ? status : 0, message: parts.slice(2).join('|'), tmpPath: '' }
  }
  if (head === 'COMMIT' && parts.length >= 3) {
    return { kind: 'COMMIT', status: 0, tmpPath: parts[1], message: parts.slice(2).join('|') }
  }
  if ((SIMPLE_KINDS as readonly string[]).includes(head)) {
    const rest = text.slice(head.length + 1)
    return { kind: head as TaskErrorKind, status: 0, tmpPath: '', message: rest || text }
  }
  return { kind: 'UNKNOWN', status: 0, tmpPath: '', message: text }
}

export function isRetryable(e: TaskError): boolean {
  if (e.kind === 'CANCELLED' || e.kind === 'FS' || e.kind === 'DISKFULL' || e.kind === 'COMMIT') return false
  if (e.kind === 'HTTP' && e.status >= 400 && e.status < 500) return false
  return true
}

/** Errors that make every other download pointless too. */
export function isFatal(e: TaskError): boolean {
  return e.kind === 'DISKFULL' || e.kind === 'FS'
}

/** Trace failures that stop the whole queue: the sign-in expired, or no points are left; null for the rest. */
export function traceStopKind(err: unknown, text: string): FatalStopKind | null {
  if (isSessionExpired(err)) return 'sessionExpired'
  // The service says so only in its message: it has no code of its own for this.
  if (text.includes('积分不足')) return 'points'
  return null
}
