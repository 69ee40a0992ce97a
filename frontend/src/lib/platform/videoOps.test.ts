import { describe, expect, it, vi } from 'vitest'
import { createVideoOperations } from './videoOps'

describe('video operations', () => {
  it('send the request fields the host reads', async () => {
    const callLocal = vi.fn(async () => ({}))
    const ops = createVideoOperations({ callLocal: callLocal as never })
    await ops.videoRuntimeUpdateNeeded('{"v":1}')
    await ops.installVideoRuntime('{"v":1}')
    await ops.probeLocalVideoMeta('/a.mp4')
    await ops.probeLocalVideoMetaList(['/a.mp4', '/b.mp4'])
    await ops.probeVideoFile('/a.mp4')
    await ops.processVideoFile('{"id":"vp1"}')
    await ops.fissionVideo('{"id":"vp1"}')
    await ops.cancelProcessVideo('vp1')
    expect(callLocal.mock.calls).toEqual([
      ['VideoRuntimeUpdateNeeded', { config_json: '{"v":1}' }],
      ['InstallVideoRuntime', { config_json: '{"v":1}' }],
      ['ProbeLocalVideoMeta', { path: '/a.mp4' }],
      ['ProbeLocalVideoMetaList', { paths: ['/a.mp4', '/b.mp4'] }],
      ['ProbeVideoFile', { path: '/a.mp4' }],
      ['ProcessVideoFile', { req_json: '{"id":"vp1"}' }],
      ['FissionVideo', { req_json: '{"id":"vp1"}' }],
      ['CancelProcessVideo', { id: 'vp1' }],
    ])
  })

  it('one stream subscription per event, made on first use and fanned out', () => {
    const handlers = new Map<string, (v: unknown) => void>()
    const subscribeEvent = vi.fn((name: string, h: (v: unknown) => void) => {
      handlers.set(name, h)
      return () => {}
    })
    const ops = createVideoOperations({ callLocal: vi.fn() as never, subscribeEvent })
    expect(subscribeEvent).not.toHaveBeenCalled()
    const a = vi.fn()
    const b = vi.fn()
    ops.onProcessProgress(a)
    const stopB = ops.onProcessProgress(b)
    expect(subscribeEvent).toHaveBeenCalledTimes(1)
    handlers.get('vp:process:progress')!({ id: 'vp1', percent: 5 })
    stopB()
    handlers.get('vp:process:progress')!({ id: 'vp1', percent: 6 })
    handlers.get('vp:process:progress')!('not an object')
    expect(a.mock.calls).toEqual([[{ id: 'vp1', percent: 5 }], [{ id: 'vp1', percent: 6 }]])
    expect(b).toHaveBeenCalledTimes(1)
    ops.onRuntimeProgress(vi.fn())
    expect(subscribeEvent.mock.calls.map((c) => c[0])).toEqual(['vp:process:progress', 'vp:runtime:progress'])
  })
})
