import { describe, expect, it, vi } from 'vitest'
import { enrichTrace, type EnrichDeps } from './enrichTrace'
import type { TraceReply } from '../../api/cloud'

function deps(over: Partial<EnrichDeps> = {}) {
  return {
    fetchAwemeID: vi.fn(async () => '7301000000000000003'),
    probeVideoMeta: vi.fn(async () => ({ width: 1080, height: 1920, size: 3 * 1024 * 1024 })),
    log: vi.fn(),
    ...over,
  } satisfies EnrichDeps
}

const complete = () => ({
  title: 't',
  source: { download_url: 'http://cdn/v.mp4', headers: { Referer: 'r' }, size_text: '2.0MB', size_bytes: 2097152 },
  meta: { aweme_id: '1', width: 720, height: 1280, resolution: '720p', aspect_ratio: '9:16' },
})

describe('enrichTrace', () => {
  it('asks nothing when the answer is complete', async () => {
    const d = deps()
    const r = await enrichTrace(complete(), 'http://v.douyin.com/x/', d)
    expect(d.fetchAwemeID).not.toHaveBeenCalled()
    expect(d.probeVideoMeta).not.toHaveBeenCalled()
    expect(r.meta.resolution).toBe('720p')
  })

  it('fills the id from the share link, and dimensions, labels and size from a probe with the headers', async () => {
    const d = deps()
    const reply: TraceReply = { title: 't', source: { download_url: 'http://cdn/v.mp4', headers: { Referer: 'r' }, size_text: '-' }, meta: { aweme_id: '' } }
    const r = await enrichTrace(reply, 'http://v.douyin.com/x/', d)
    expect(d.fetchAwemeID).toHaveBeenCalledWith('http://v.douyin.com/x/')
    expect(d.probeVideoMeta).toHaveBeenCalledWith('http://cdn/v.mp4', { Referer: 'r' })
    expect(r.meta).toMatchObject({ aweme_id: '7301000000000000003', width: 1080, height: 1920, resolution: '1080p', aspect_ratio: '9:16' })
    expect(r.source).toMatchObject({ size_bytes: 3145728, size_text: '3.0MB' })
    expect(d.log).toHaveBeenCalledWith('[videoProbe] 探测结果:', { width: 1080, height: 1920, size: 3145728 })
  })

  it('probes for the size alone and keeps a size text the cloud gave', async () => {
    const d = deps()
    const reply = complete() as TraceReply
    delete reply.source!.size_bytes
    const r = await enrichTrace(reply, '', d)
    expect(d.probeVideoMeta).toHaveBeenCalledTimes(1)
    expect(r.source).toMatchObject({ size_bytes: 3145728, size_text: '2.0MB' })
    expect(r.meta.width).toBe(720) // known dimensions stay
  })

  it.each([
    ['no records at all and no share link', {}, ''],
    ['no download address', { meta: {}, source: {} }, 'http://v.douyin.com/x/'],
  ])('gives records even with %s', async (_n, reply, share) => {
    const d = deps({ fetchAwemeID: vi.fn(async () => '') })
    const r = await enrichTrace(reply as TraceReply, share, d)
    expect(r.meta).toEqual({})
    expect(r.source).toEqual({})
    expect(d.probeVideoMeta).not.toHaveBeenCalled()
  })

  it('swallows every look-up failure', async () => {
    const d = deps({
      fetchAwemeID: vi.fn(async () => Promise.reject(new Error('offline'))),
      probeVideoMeta: vi.fn(async () => Promise.reject(new Error('IO|reset'))),
    })
    const reply: TraceReply = { source: { download_url: 'http://cdn/v.mp4' } }
    const r = await enrichTrace(reply, 'http://v.douyin.com/x/', d)
    expect(r.meta).toEqual({})
    expect(r.source).toEqual({ download_url: 'http://cdn/v.mp4' })
  })
})
