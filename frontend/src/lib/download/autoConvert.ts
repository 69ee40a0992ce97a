import type { CompletionHook, QueueTask } from '../queue/types'

export type ConvertOutcome = 'skipped' | 'success' | 'cancelled' | 'failed'

/**
 * What the download pages need of auto-convert. Until the processing pages provide these,
 * `inertAutoConvert` keeps every conversion path switched off (autoProcess is off by default).
 */
export interface AutoConvertHooks {
  /** The processing capability is on and the user switched auto-convert on. */
  enabled(): boolean
  /** The toolchain is installed; false opens the install dialog. */
  ensureRuntime(): Promise<boolean>
  run(task: QueueTask, notify: () => void, opts: { silentSuccess: boolean }): Promise<ConvertOutcome>
  /** Stops the conversion with the given id (CancelProcessVideo). */
  cancel(convertId: string): Promise<void>
}

export const inertAutoConvert: AutoConvertHooks = {
  enabled: () => false,
  ensureRuntime: async () => true,
  run: async () => 'skipped',
  cancel: async () => {},
}

export type { CompletionHook }

/** The home page's single conversion, shown on its auto-convert card. */
export interface ConvertStatus {
  status: 'idle' | 'waiting' | 'processing' | 'success' | 'failed'
  progress: number
  error: string
  output: string
  filename: string
}

export function idleConvertStatus(): ConvertStatus {
  return { status: 'idle', progress: 0, error: '', output: '', filename: '' }
}
