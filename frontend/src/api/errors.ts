/** Kinds of failure a cloud request can end in. Pages branch on `kind`, never on message text. */
export type ApiErrorKind =
  | 'aborted' // the caller cancelled
  | 'timeout' // the time limit was reached
  | 'http' // non-2xx HTTP status
  | 'badResponse' // the body was not JSON
  | 'unauthorized' // envelope code 401: sign-in missing or expired
  | 'service' // any other envelope code
  | 'network' // the transport failed

export class ApiError extends Error {
  readonly kind: ApiErrorKind
  readonly status: number
  readonly code: number | undefined

  constructor(kind: ApiErrorKind, message: string, opts: { status?: number; code?: number; cause?: unknown } = {}) {
    super(message, opts.cause === undefined ? undefined : { cause: opts.cause })
    this.name = 'ApiError'
    this.kind = kind
    this.status = opts.status ?? 0
    this.code = opts.code
  }
}

export const MSG_SESSION_EXPIRED = '登录已过期'
export const MSG_CANCELLED = '已取消'
export const MSG_TIMEOUT = '请求超时'

/** True for the error that means "go back to the sign-in page". */
export function isSessionExpired(err: unknown): boolean {
  if (err instanceof ApiError) return err.kind === 'unauthorized'
  return errorMessage(err) === MSG_SESSION_EXPIRED
}

/** The text to show for any thrown value. */
export function errorMessage(err: unknown, fallback = ''): string {
  if (err instanceof Error) return err.message || fallback
  if (typeof err === 'string') return err || fallback
  if (err == null) return fallback
  return String(err) || fallback
}

/** Failure reported by a local method (envelope ok=false). */
export class LocalError extends Error {
  readonly method: string
  constructor(method: string, message: string) {
    super(message)
    this.name = 'LocalError'
    this.method = method
  }
}
