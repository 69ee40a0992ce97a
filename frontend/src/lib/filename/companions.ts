import type { FilenameConfig } from './config'

/** Companion browser extensions told about file-name changes (ids from the build's configuration). */
export const COMPANION_EXTENSION_IDS: readonly string[] = String(import.meta.env?.VITE_COMPANION_EXTENSION_IDS ?? '')
  .split(',')
  .map((s) => s.trim())
  .filter(Boolean)

type Messaging = { sendMessage(id: string, msg: unknown, cb?: () => void): unknown; lastError?: unknown }

/** Sends the configuration to each companion extension where the runtime offers extension messaging. */
export function syncToCompanions(userId: number, config: FilenameConfig, ids: readonly string[] = COMPANION_EXTENSION_IDS): void {
  const runtime = (globalThis as unknown as { chrome?: { runtime?: Messaging } }).chrome?.runtime
  if (!runtime || typeof runtime.sendMessage !== 'function') return
  for (const id of ids) {
    try {
      const r = runtime.sendMessage(id, { type: 'velmora-filename-config', userId, config }, () => void runtime.lastError)
      if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => {})
    } catch {
      // a missing receiver is not an error
    }
  }
}
