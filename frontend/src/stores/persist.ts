import type { PiniaPluginContext } from 'pinia'
import type { KeyValueStorage } from '../api/storage'

declare module 'pinia' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  export interface DefineStoreOptionsBase<S, Store> {
    /** Local storage key the whole state is kept under. */
    /**
     * Local storage key the whole state is kept under; `clean` turns what was read back into a
     * valid state (a damaged or hand-edited value must not reach the store as is).
     */
    persist?: { key: string; clean?: (saved: unknown) => object }
  }
}

/**
 * Stores with a `persist` key are filled from local storage when first used (a value that does not
 * parse is ignored) and written back whole after every change.
 */
export function createPersistPlugin(storage: KeyValueStorage) {
  return ({ store, options }: PiniaPluginContext) => {
    const key = options.persist?.key
    if (!key) return
    const text = storage.getItem(key)
    if (text != null) {
      try {
        const saved: unknown = JSON.parse(text)
        const clean = options.persist?.clean
        if (saved && typeof saved === 'object' && !Array.isArray(saved)) store.$patch(clean ? clean(saved) : saved)
      } catch {
        // ignore: the store keeps its initial state
      }
    }
    store.$subscribe(
      (_m, state) => {
        storage.setItem(key, JSON.stringify(state))
      },
      { detached: true, flush: 'sync' },
    )
  }
}
