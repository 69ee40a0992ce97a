import type { KeyValueStorage } from '../../api/storage'
import { KEY_FILENAME_CONFIG } from '../../api/storageKeys'

export type FieldKey = 'original' | 'aweme_id' | 'nickname' | 'resolution' | 'aspect' | 'title'

export interface FilenameConfig {
  order: FieldKey[]
  enabled: FieldKey[]
}

export const FIELD_KEYS: readonly FieldKey[] = ['original', 'aweme_id', 'nickname', 'resolution', 'aspect', 'title']

export const SAMPLE_NICKNAME = '溯源小助手'

export const FIELD_INFO: Readonly<Record<FieldKey, { label: string; description: string }>> = {
  original: { label: '[Original]', description: '原画标记，仅溯源到原画时输出' },
  aweme_id: { label: '视频id', description: '抖音作品 id' },
  nickname: { label: '作者昵称', description: '作者昵称，如：' + SAMPLE_NICKNAME },
  resolution: { label: '分辨率', description: '清晰度标签，如：2K / 1080p' },
  aspect: { label: '宽高比', description: '如：9:16 / 16:9' },
  title: { label: '标题', description: '视频标题，超长自动截断' },
}

export function defaultFilenameConfig(): FilenameConfig {
  return { order: [...FIELD_KEYS], enabled: ['original', 'title'] }
}

const isKey = (k: unknown): k is FieldKey => typeof k === 'string' && (FIELD_KEYS as readonly string[]).includes(k)

/** Keeps known keys in stored order, appends missing ones in default order, drops unknown enabled keys. */
export function repairFilenameConfig(raw: unknown): FilenameConfig {
  if (!raw || typeof raw !== 'object') return defaultFilenameConfig()
  const r = raw as { order?: unknown; enabled?: unknown }
  const order: FieldKey[] = []
  for (const k of Array.isArray(r.order) ? r.order : []) if (isKey(k) && !order.includes(k)) order.push(k)
  for (const k of FIELD_KEYS) if (!order.includes(k)) order.push(k)
  const enabled: FieldKey[] = []
  const src = Array.isArray(r.enabled) ? r.enabled : defaultFilenameConfig().enabled
  for (const k of src) if (isKey(k) && !enabled.includes(k)) enabled.push(k)
  return { order, enabled }
}

export interface CompanionSync {
  (userId: number, config: FilenameConfig): void
}

/**
 * Per-user file-name configuration. User N > 0 keeps it under "filename_config_N"; with no user the
 * shared "filename_config" is used.
 */
export function createFilenameConfigStore(storage: KeyValueStorage, sync: CompanionSync = () => {}) {
  let currentUser = 0
  const keyFor = (user: number) => (user > 0 ? `${KEY_FILENAME_CONFIG}_${user}` : KEY_FILENAME_CONFIG)

  function load(): FilenameConfig {
    const text = storage.getItem(keyFor(currentUser))
    if (text == null) return defaultFilenameConfig()
    try {
      return repairFilenameConfig(JSON.parse(text))
    } catch {
      return defaultFilenameConfig()
    }
  }

  return {
    get currentUser() {
      return currentUser
    },
    switchUser(id: unknown): void {
      const n = Number(id)
      currentUser = Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0
      if (currentUser > 0) {
        const key = keyFor(currentUser)
        if (storage.getItem(key) == null) {
          storage.setItem(key, storage.getItem(KEY_FILENAME_CONFIG) ?? JSON.stringify(defaultFilenameConfig()))
        }
        sync(currentUser, load())
      }
    },
    load,
    save(config: FilenameConfig): void {
      storage.setItem(keyFor(currentUser), JSON.stringify({ order: config.order, enabled: config.enabled }))
      if (currentUser > 0) sync(currentUser, config)
    },
  }
}

export type FilenameConfigStore = ReturnType<typeof createFilenameConfigStore>
