import { describe, expect, it, vi } from 'vitest'
import { createFilenameConfigStore, defaultFilenameConfig, repairFilenameConfig } from './config'
import { createMemoryStorage } from '../../api/storage'

describe('repairFilenameConfig', () => {
  it.each([
    ['missing key appended at the end', { order: ['title', 'original', 'aweme_id', 'nickname', 'resolution'], enabled: ['title'] }, { order: ['title', 'original', 'aweme_id', 'nickname', 'resolution', 'aspect'], enabled: ['title'] }],
    ['unknown keys dropped', { order: ['bogus', 'title'], enabled: ['bogus', 'aspect'] }, { order: ['title', 'original', 'aweme_id', 'nickname', 'resolution', 'aspect'], enabled: ['aspect'] }],
    ['duplicates dropped', { order: ['title', 'title'], enabled: ['title', 'title'] }, { order: ['title', 'original', 'aweme_id', 'nickname', 'resolution', 'aspect'], enabled: ['title'] }],
    ['not an object', 42, defaultFilenameConfig()],
    ['empty enabled stays empty', { order: [], enabled: [] }, { order: defaultFilenameConfig().order, enabled: [] }],
  ])('%s', (_n, raw, out) => {
    expect(repairFilenameConfig(raw)).toEqual(out)
  })
})

describe('per-user configuration', () => {
  it('a new user starts from the shared configuration when one exists', () => {
    const shared = { order: ['title', 'original', 'aweme_id', 'nickname', 'resolution', 'aspect'], enabled: ['title'] }
    const s = createMemoryStorage({ filename_config: JSON.stringify(shared) })
    const sync = vi.fn()
    const store = createFilenameConfigStore(s, sync)
    store.switchUser(42)
    expect(JSON.parse(s.getItem('filename_config_42')!)).toEqual(shared)
    expect(store.load()).toEqual(shared)
    expect(sync).toHaveBeenCalledWith(42, shared)
  })

  it('a new user without a shared configuration gets the default', () => {
    const s = createMemoryStorage()
    const store = createFilenameConfigStore(s)
    store.switchUser('7')
    expect(JSON.parse(s.getItem('filename_config_7')!)).toEqual(defaultFilenameConfig())
  })

  it('an existing user keeps theirs; saving writes the current key; no user means the shared key', () => {
    const mine = { order: defaultFilenameConfig().order, enabled: ['aweme_id'] }
    const s = createMemoryStorage({ filename_config_5: JSON.stringify(mine) })
    const store = createFilenameConfigStore(s)
    store.switchUser(5)
    expect(store.load().enabled).toEqual(['aweme_id'])
    store.save({ ...mine, enabled: ['nickname'] })
    expect(JSON.parse(s.getItem('filename_config_5')!).enabled).toEqual(['nickname'])
    store.switchUser(undefined)
    expect(store.currentUser).toBe(0)
    expect(store.load()).toEqual(defaultFilenameConfig())
    store.save({ ...mine, enabled: ['title'] })
    expect(JSON.parse(s.getItem('filename_config')!).enabled).toEqual(['title'])
  })

  it('an unparsable stored value reads as the default', () => {
    const s = createMemoryStorage({ filename_config: '{' })
    expect(createFilenameConfigStore(s).load()).toEqual(defaultFilenameConfig())
  })
})
