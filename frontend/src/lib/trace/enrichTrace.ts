import type { TraceMeta, TraceReply, TraceSource } from '../../api/cloud'
import { probeMeta, type ProbeVideoMeta } from '../video/probe'
import { sizeLabel } from '../video/sizeLabel'

export interface EnrichDeps {
  fetchAwemeID(shareUrl: string): Promise<string>
  probeVideoMeta: ProbeVideoMeta
  log?(...args: unknown[]): void
}

export type EnrichedTrace = TraceReply & { meta: TraceMeta; source: TraceSource }

const missing = (v: unknown) => v === undefined || v === null || v === '' || v === 0

/**
 * Fills in what the trace answer left out: the post id from the share link, and dimensions, labels
 * and size from a ranged probe of the address. Never fails; a failed look-up only leaves gaps.
 */
export async function enrichTrace(result: TraceReply, shareUrl: string, deps: EnrichDeps): Promise<EnrichedTrace> {
  const r = result as EnrichedTrace
  try {
    if (!r.meta || typeof r.meta !== 'object') r.meta = {}
    if (!r.source || typeof r.source !== 'object') r.source = {}
    const { meta, source } = r

    if (missing(meta.aweme_id) && shareUrl) {
      try {
        const id = await deps.fetchAwemeID(shareUrl)
        if (id) meta.aweme_id = id
      } catch {
        // the id stays empty
      }
    }

    const needDims = missing(meta.width) || missing(meta.height)
    const needLabels = missing(meta.resolution) || missing(meta.aspect_ratio)
    const needSize = source.size_bytes === undefined || source.size_bytes === null
    if ((!needDims && !needLabels && !needSize) || !source.download_url) return r

    let answer: Awaited<ReturnType<ProbeVideoMeta>> = null
    const capture: ProbeVideoMeta = async (url, headers) => {
      answer = await deps.probeVideoMeta(url, headers)
      return answer
    }
    const out = await probeMeta(capture, meta, source.download_url, source.headers ?? null, true)
    deps.log?.('[videoProbe] 探测结果:', answer)
    if (!answer) return r
    Object.assign(meta, out.meta)
    if (needSize && out.size > 0) {
      source.size_bytes = out.size
      if (!source.size_text || source.size_text === '-') source.size_text = sizeLabel(out.size)
    }
  } catch (err) {
    deps.log?.('[videoProbe] 补全失败', err)
  }
  return r
}
