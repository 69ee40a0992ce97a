import { describe, expect, it } from 'vitest'
import { loadDownloadSettings, saveDownloadSettings } from './downloadSettings'
import { createMemoryStorage } from '../api/storage'

describe('saveDownloadSettings cleans and stores', () => {
  it.each([
    [{ concurrency: 0, chunks: 4 }, { concurrency: 1, chunks: 4 }],
    [{ concurrency: 12, chunks: 4 }, { concurrency: 10, chunks: 4 }],
    [{ concurrency: 2.6, chunks: 4 }, { concurrency: 3, chunks: 4 }],
    [{ concurrency: '', chunks: '' }, { concurrency: 3, chunks: 4 }],
    [{ concurrency: '7', chunks: -3 }, { concurrency: 7, chunks: 1 }],
    [{ concurrency: 'abc', chunks: Infinity }, { concurrency: 3, chunks: 4 }],
    [{}, { concurrency: 3, chunks: 4 }],
  ])('%j → %j', (input, expected) => {
    const s = createMemoryStorage()
    expect(saveDownloadSettings(s, input)).toEqual(expected)
    expect(JSON.parse(s.getItem('dl_settings')!)).toEqual(expected)
    expect(loadDownloadSettings(s)).toEqual(expected)
  })
})

describe('loadDownloadSettings', () => {
  it.each([
    ['missing', null, { concurrency: 3, chunks: 4 }],
    ['not JSON', '{oops', { concurrency: 3, chunks: 4 }],
    ['JSON null', 'null', { concurrency: 3, chunks: 4 }],
    ['out of range, stored by hand', '{"concurrency":99,"chunks":0}', { concurrency: 10, chunks: 1 }],
    ['one field missing', '{"chunks":8}', { concurrency: 3, chunks: 8 }],
  ])('%s', (_n, stored, expected) => {
    const s = createMemoryStorage(stored == null ? {} : { dl_settings: stored })
    expect(loadDownloadSettings(s)).toEqual(expected)
  })
})
