import type { PiniaPluginContext } from 'pinia'
import type { KeyValueStorage } from '../api/storage'

declare module 'pinia' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  export interface DefineStoreOptionsBase<S, Store> {
    /** Local storage key the whole state is kept under. */
    persist?: { key: string }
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
        const saved = JSON.parse(text)
        if (saved && typeof saved === 'object' && !Array.isArray(saved)) store.$patch(saved)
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
