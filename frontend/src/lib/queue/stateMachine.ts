export type TaskStatus = 'pending' | 'tracing' | 'downloading' | 'backoff' | 'success' | 'failed' | 'cancelled'

const ALLOWED: Readonly<Record<TaskStatus, readonly TaskStatus[]>> = {
  pending: ['tracing', 'downloading', 'cancelled'],
  tracing: ['downloading', 'failed', 'cancelled'],
  downloading: ['success', 'failed', 'backoff', 'cancelled'],
  backoff: ['pending', 'cancelled'],
  success: [],
  failed: [],
  cancelled: [],
}

export const TERMINAL: ReadonlySet<TaskStatus> = new Set<TaskStatus>(['success', 'failed', 'cancelled'])

export const isTerminal = (s: TaskStatus) => TERMINAL.has(s)

export class IllegalTransitionError extends Error {
  constructor(from: TaskStatus, to: TaskStatus, id: string) {
    super(`非法状态迁移: ${from} → ${to} (task ${id})`)
    this.name = 'IllegalTransitionError'
  }
}

export type MoveResult = 'moved' | 'refused'

/**
 * Decides a move: 'moved' when allowed, 'refused' when the task already ended (a late reply for a
 * cancelled task), and throws for any other move the table does not list.
 */
export function checkMove(id: string, from: TaskStatus, to: TaskStatus): MoveResult {
  if (TERMINAL.has(from)) return 'refused'
  if (!ALLOWED[from].includes(to)) throw new IllegalTransitionError(from, to, id)
  return 'moved'
}
