import { describe, expect, it } from 'vitest'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryStorage } from '../api/storage'
import { createPersistPlugin } from './persist'
import { useVideoProcessStore } from './videoProcess'
import { defaultVpParams, resolutionLabel, resolutionPair } from '../lib/process/params'

const KEY = 'vp_params'

describe('videoProcess store', () => {
  it('"不处理" survives a new store container on the same storage', () => {
    const storage = createMemoryStorage()
    const mount = () => {
      const pinia = createPinia()
      pinia.use(createPersistPlugin(storage))
      createApp({}).use(pinia)
      setActivePinia(pinia)
      return useVideoProcessStore()
    }
    mount().$patch(resolutionPair('不处理')!)
    const again = mount()
    expect(resolutionLabel(again.scaleMin, again.scaleMax)).toBe('不处理')
    expect(JSON.parse(storage.getItem(KEY)!)).toEqual({ ...defaultVpParams(), scaleMin: 0, scaleMax: 0 })
  })

  it('a damaged stored value is cleaned when the store loads', () => {
    const storage = createMemoryStorage({ [KEY]: '{"fissionCount":"7","padMode":"x","crf":26}' })
    const pinia = createPinia()
    pinia.use(createPersistPlugin(storage))
    createApp({}).use(pinia)
    setActivePinia(pinia)
    const s = useVideoProcessStore()
    expect(s.$state).toEqual({ ...defaultVpParams(), fissionCount: 7 })
  })
})
