import { describe, expect, it } from 'vitest'
import { openDownloadSettingsForm, refillUntouched, saveShown, touchField } from './downloadSettingsForm'
import { createMemoryStorage } from '../api/storage'

const shown = (f: { concurrency: unknown; chunks: unknown }) => [f.concurrency, f.chunks]

describe('the settings page download form', () => {
  it('opens showing what is stored, the defaults when nothing is', () => {
    expect(shown(openDownloadSettingsForm(createMemoryStorage({ dl_settings: '{"concurrency":10,"chunks":8}' })))).toEqual([10, 8])
    expect(shown(openDownloadSettingsForm(createMemoryStorage()))).toEqual([3, 4])
  })

  it.each([
    ['nothing touched: both follow storage', {}, [6, 2]],
    ['concurrency typed: only chunks follows', { concurrency: '7' }, ['7', 2]],
    ['both typed: neither moves', { concurrency: '7', chunks: '5' }, ['7', '5']],
    ['a field typed and cleared stays empty', { chunks: '' }, [6, '']],
  ] as const)('a later refill with %s', (_n, typed, after) => {
    const storage = createMemoryStorage({ dl_settings: '{"concurrency":10,"chunks":8}' })
    const form = openDownloadSettingsForm(storage)
    for (const [f, v] of Object.entries(typed) as ['concurrency' | 'chunks', string][]) {
      form[f] = v
      touchField(form, f)
    }
    storage.setItem('dl_settings', '{"concurrency":6,"chunks":2}')
    refillUntouched(form, storage)
    expect(shown(form)).toEqual(after)
  })

  it('saving stores what is shown, cleaned; afterwards the fields follow storage again', () => {
    const storage = createMemoryStorage({ dl_settings: '{"concurrency":10,"chunks":8}' })
    const form = openDownloadSettingsForm(storage)
    form.concurrency = '7'
    touchField(form, 'concurrency')
    form.chunks = '12'
    touchField(form, 'chunks')
    expect(saveShown(form, storage)).toEqual({ concurrency: 7, chunks: 10 })
    expect(storage.getItem('dl_settings')).toBe('{"concurrency":7,"chunks":10}')
    expect(shown(form)).toEqual([7, 10])
    storage.setItem('dl_settings', '{"concurrency":2,"chunks":2}')
    refillUntouched(form, storage)
    expect(shown(form)).toEqual([2, 2])
  })
})
