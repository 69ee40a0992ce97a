/** The subset of Web Storage the pages use; tests pass a Map-backed one. */
export interface KeyValueStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

export function createMemoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { dump(): Record<string, string> } {
  const map = new Map(Object.entries(initial))
  return {
    getItem: (k) => (map.has(k) ? (map.get(k) as string) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    dump: () => Object.fromEntries(map),
  }
}

let fallback: KeyValueStorage | null = null

/** The page's local storage, or an in-memory stand-in where there is none (unit tests, odd hosts). */
export function pageStorage(): KeyValueStorage {
  try {
    if (typeof localStorage !== 'undefined' && localStorage) return localStorage
  } catch {
    // access can throw when storage is disabled
  }
  fallback ??= createMemoryStorage()
  return fallback
}
