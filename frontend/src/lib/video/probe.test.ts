import { describe, expect, it, vi } from 'vitest'
import { aspectRatio, probeMeta, resolutionLabel } from './probe'
import { sizeLabel } from './sizeLabel'

describe('labels', () => {
  it.each([
    [3840, 2160, '4K'], [1440, 2560, '2K'], [1080, 1920, '1080p'], [1280, 720, '720p'],
    [640, 1138, '640p'], [540, 960, '540p'], [1088, 1920, '1088p'],
  ])('%i×%i → %s', (w, h, label) => expect(resolutionLabel(w, h)).toBe(label))

  it.each([[1080, 1920, '9:16'], [1920, 1080, '16:9'], [1000, 1000, '1:1'], [720, 1280, '9:16'], [1080, 1350, '4:5']])(
    'aspect %i×%i → %s', (w, h, a) => expect(aspectRatio(w, h)).toBe(a),
  )

  it.each([
    [0, ''], [-5, ''], [1, '1B'], [1023, '1023B'], [1024, '1.0KB'], [1536, '1.5KB'],
    [5 * 1024 * 1024, '5.0MB'], [1024 ** 3 * 1.25, '1.3GB'],
  ])('size %i → %j', (n, label) => expect(sizeLabel(n)).toBe(label))
})

describe('probeMeta', () => {
  const full = { width: 1080, height: 1920, resolution: '1080p', aspect_ratio: '9:16' }

  it('a complete meta without forceSize is returned unprobed', async () => {
    const probe = vi.fn()
    await expect(probeMeta(probe, full, 'u', null, false)).resolves.toEqual({ meta: full, size: 0, failed: false })
    expect(probe).not.toHaveBeenCalled()
  })

  it('no address: nothing to probe', async () => {
    const probe = vi.fn()
    await expect(probeMeta(probe, {}, '', null, true)).resolves.toEqual({ meta: {}, size: 0, failed: false })
  })

  it.each([
    ['no answer', async () => null],
    ['an exception', async () => { throw new Error('x') }],
  ])('%s is a failure with size 0', async (_n, fn) => {
    await expect(probeMeta(fn, { width: 1 }, 'u', null, true)).resolves.toEqual({ meta: { width: 1 }, size: 0, failed: true })
  })

  it('fills only what is missing and returns the size', async () => {
    const probe = vi.fn(async () => ({ width: 720, height: 1280, size: 99 }))
    const out = await probeMeta(probe, { resolution: '原画' }, 'u', { H: '1' }, false)
    expect(probe).toHaveBeenCalledWith('u', { H: '1' })
    expect(out).toEqual({ meta: { resolution: '原画', width: 720, height: 1280, aspect_ratio: '9:16' }, size: 99, failed: false })
  })

  it('forceSize probes a complete meta without changing it', async () => {
    const out = await probeMeta(async () => ({ width: 1, height: 1, size: 7 }), full, 'u', null, true)
    expect(out).toEqual({ meta: full, size: 7, failed: false })
  })
})
