import { describe, expect, it } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createPersistPlugin } from './persist'
import { useSavePathStore } from './savePath'
import { createMemoryStorage } from '../api/storage'

function freshPinia(initial: Record<string, string>) {
  const storage = createMemoryStorage(initial)
  const pinia = createPinia()
  pinia.use(createPersistPlugin(storage))
  createApp({}).use(pinia)
  setActivePinia(pinia)
  return storage
}

describe('save-path store', () => {
  it('is filled from dl_save_path and written back whole after every change', () => {
    const storage = freshPinia({ dl_save_path: '{"savePath":"/old"}' })
    const s = useSavePathStore()
    expect(s.savePath).toBe('/old')
    s.setSavePath('/new')
    expect(JSON.parse(storage.getItem('dl_save_path')!)).toEqual({ savePath: '/new' })
  })

  it.each(['{broken', '[1,2]', 'null'])('ignores an unusable stored value %j', (text) => {
    freshPinia({ dl_save_path: text })
    expect(useSavePathStore().savePath).toBe('')
  })

  it('setSavePath ignores an empty path', () => {
    const storage = freshPinia({})
    const s = useSavePathStore()
    s.setSavePath('/a')
    s.setSavePath('')
    expect(s.savePath).toBe('/a')
    expect(storage.getItem('dl_save_path')).toBe('{"savePath":"/a"}')
  })
})
