export const BACKOFF_BASE_MS = 3000
export const BACKOFF_MAX_MS = 60_000
export const BACKOFF_MIN_MS = 100

/** Wait before the next try after the n-th retryable failure: 3 s doubling to 60 s, ±20 % jitter from r ∈ [0,1]. */
export function backoffDelay(attempt: number, r: number): number {
  const n = Math.max(1, attempt)
  const base = Math.min(BACKOFF_BASE_MS * 2 ** (n - 1), BACKOFF_MAX_MS)
  const jitter = base * 0.2 * (2 * r - 1)
  return Math.max(BACKOFF_MIN_MS, Math.round(base + jitter))
}
