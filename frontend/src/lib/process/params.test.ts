import { describe, expect, it } from 'vitest'
import { createMemoryStorage, type KeyValueStorage } from '../../api/storage'
import {
  cleanVpParams,
  defaultVpParams,
  migrateVpParams,
  resolutionLabel,
  resolutionPair,
  toFissionRequest,
  toProcessRequest,
} from './params'

const KEY = 'vp_params'

describe('migrateVpParams', () => {
  it.each<[string, string, unknown]>([
    ['empty mode with limit 1440 → none', '{"scaleMode":"","scaleLimit":1440}', { scaleMin: 0, scaleMax: 0 }],
    ['only limit 1440 → 2K', '{"scaleLimit":1440}', { scaleMin: 1440, scaleMax: 1440 }],
    ['limit "1440" as text → 2K', '{"scaleLimit":"1440"}', { scaleMin: 1440, scaleMax: 1440 }],
    ['mode set, limit 1080 → 720-2K', '{"scaleMode":"auto","scaleLimit":1080}', { scaleMin: 720, scaleMax: 1440 }],
    ['only mode "auto" → 720-2K', '{"scaleMode":"auto"}', { scaleMin: 720, scaleMax: 1440 }],
    ['only limit 0 → none', '{"scaleLimit":0}', { scaleMin: 0, scaleMax: 0 }],
    ['only limit "" → none', '{"scaleLimit":""}', { scaleMin: 0, scaleMax: 0 }],
    [
      'other fields are kept',
      '{"scaleMode":"x","scaleLimit":1440,"padMode":"portrait","outputDir":"/o"}',
      { scaleMin: 1440, scaleMax: 1440, padMode: 'portrait', outputDir: '/o' },
    ],
  ])('%s', (_name, stored, want) => {
    const s = createMemoryStorage({ [KEY]: stored })
    migrateVpParams(s)
    expect(JSON.parse(s.getItem(KEY)!)).toEqual(want)
  })

  it.each([
    ['already has scaleMin (old keys untouched)', '{"scaleMin":720,"scaleMax":720,"scaleMode":"","scaleLimit":0}'],
    ['an empty object', '{}'],
    ['text that is not JSON', '{broken'],
    ['an array', '[{"scaleMode":""}]'],
    ['null', 'null'],
  ])('leaves %s alone', (_name, stored) => {
    const s = createMemoryStorage({ [KEY]: stored })
    migrateVpParams(s)
    expect(s.getItem(KEY)).toBe(stored)
  })

  it('leaves nothing stored as nothing', () => {
    const s = createMemoryStorage()
    migrateVpParams(s)
    expect(s.getItem(KEY)).toBeNull()
  })

  it('keeps the value and goes on when the storage refuses the write', () => {
    const base = createMemoryStorage({ [KEY]: '{"scaleLimit":1440}' })
    const refusing: KeyValueStorage = {
      ...base,
      setItem: () => {
        throw new Error('QuotaExceededError')
      },
    }
    const logged: unknown[] = []
    expect(() => migrateVpParams(refusing, (...a) => logged.push(a))).not.toThrow()
    expect(base.getItem(KEY)).toBe('{"scaleLimit":1440}')
    expect(logged).toHaveLength(1)
  })
})

describe('cleanVpParams', () => {
  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof defaultVpParams>>]>([
    ['count 0 → 1', { fissionCount: 0 }, { fissionCount: 1 }],
    ['count 101 → 100', { fissionCount: 101 }, { fissionCount: 100 }],
    ['count 2.6 → 3', { fissionCount: 2.6 }, { fissionCount: 3 }],
    ['count "abc" → 1', { fissionCount: 'abc' }, { fissionCount: 1 }],
    ['unknown pad mode', { padMode: 'diagonal' }, { padMode: 'auto' }],
    ['empty pad mode is a choice', { padMode: '' }, { padMode: '' }],
    ['unknown file mode', { fileMode: 'delete' }, { fileMode: 'saveas' }],
    ['negative scale', { scaleMin: -5, scaleMax: 720 }, { scaleMin: 720, scaleMax: 1440 }],
    ['none is a choice', { scaleMin: 0, scaleMax: 0 }, { scaleMin: 0, scaleMax: 0 }],
    ['auto-process as text', { autoProcess: 'yes' }, { autoProcess: false }],
    ['output folder as number', { outputDir: 5 }, { outputDir: '' }],
    ['fission mode deep kept', { fissionMode: 'deep', fissionEnabled: true }, { fissionMode: 'deep', fissionEnabled: true }],
  ])('%s', (_name, raw, want) => {
    expect(cleanVpParams(raw)).toEqual({ ...defaultVpParams(), ...want })
  })

  it('gives the defaults for something that is not an object', () => {
    expect(cleanVpParams(null)).toEqual(defaultVpParams())
    expect(cleanVpParams([1])).toEqual(defaultVpParams())
  })
})

describe('resolution choices', () => {
  it.each([
    ['720P-2K', 720, 1440],
    ['720P', 720, 720],
    ['2K', 1440, 1440],
    ['不处理', 0, 0],
  ])('%s ↔ %i/%i', (label, min, max) => {
    expect(resolutionPair(label)).toEqual({ scaleMin: min, scaleMax: max })
    expect(resolutionLabel(min, max)).toBe(label)
  })

  it('reads any pair with scaleMin 0 as "不处理"', () => {
    expect(resolutionLabel(0, 1440)).toBe('不处理')
  })

})

describe('requests', () => {
  const p = { ...defaultVpParams(), outputDir: '/out', fissionMode: 'deep' as const }
  const prefetch = { width: 540, height: 960, size: 1234, duration_ms: 2000 }

  it.each([
    [
      'process with prefetch',
      () => toProcessRequest({ id: 'vp1', input: '/v/a.mp4', prefetch }, p),
      '{"id":"vp1","input":"/v/a.mp4","output_dir":"/out","file_mode":"saveas","scale_min":720,"scale_max":1440,"pad_mode":"auto","bitrate_boost":false,"bitrate_mode":"follow","crf":26,"bitrate_k":4000,"noise_seed":0,"prefetch":{"width":540,"height":960,"size":1234,"duration_ms":2000}}',
    ],
    [
      'process without prefetch',
      () => toProcessRequest({ id: 'vp1', input: '/v/a.mp4', prefetch: null }, p),
      '{"id":"vp1","input":"/v/a.mp4","output_dir":"/out","file_mode":"saveas","scale_min":720,"scale_max":1440,"pad_mode":"auto","bitrate_boost":false,"bitrate_mode":"follow","crf":26,"bitrate_k":4000,"noise_seed":0,"prefetch":null}',
    ],
    [
      'fission with prefetch',
      () => toFissionRequest({ id: 'vp1', input: '/v/a.mp4', prefetch }, p, 3),
      '{"id":"vp1","input":"/v/a.mp4","output_dir":"/out","file_mode":"saveas","mode":"deep","count":3,"scale_min":720,"scale_max":1440,"pad_mode":"auto","bitrate_boost":false,"bitrate_mode":"follow","crf":26,"bitrate_k":4000,"prefetch":{"width":540,"height":960,"size":1234,"duration_ms":2000}}',
    ],
    [
      'fission without prefetch',
      () => toFissionRequest({ id: 'vp1', input: '/v/a.mp4' }, p, 3),
      '{"id":"vp1","input":"/v/a.mp4","output_dir":"/out","file_mode":"saveas","mode":"deep","count":3,"scale_min":720,"scale_max":1440,"pad_mode":"auto","bitrate_boost":false,"bitrate_mode":"follow","crf":26,"bitrate_k":4000,"prefetch":null}',
    ],
  ])('%s', (_name, build, want) => {
    expect(build()).toBe(want)
  })
})
