// Processing parameters: their defaults, the upgrade of the earlier stored form, cleaning of
// what comes back from storage, and the host requests built from them.
import type { KeyValueStorage } from '../../api/storage'
import { KEY_VP_PARAMS } from '../../api/storageKeys'

export type PadMode = 'auto' | 'landscape' | 'portrait' | ''
export type FissionMode = 'fast' | 'deep'
export type FileMode = 'saveas' | 'inplace'

export interface VpParams {
  scaleMin: number
  scaleMax: number
  padMode: PadMode
  bitrateBoost: boolean
  bitrateMode: string
  crf: number
  bitrateK: number
  fissionEnabled: boolean
  fissionCount: number
  fissionMode: FissionMode
  outputDir: string
  fileMode: FileMode
  autoProcess: boolean
}

export function defaultVpParams(): VpParams {
  return {
    scaleMin: 720,
    scaleMax: 1440,
    padMode: 'auto',
    bitrateBoost: false,
    bitrateMode: 'follow',
    crf: 26,
    bitrateK: 4000,
    fissionEnabled: false,
    fissionCount: 1,
    fissionMode: 'fast',
    outputDir: '',
    fileMode: 'saveas',
    autoProcess: false,
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

/**
 * Upgrades the earlier stored form (`scaleMode`/`scaleLimit`) to `scaleMin`/`scaleMax`. Runs before
 * any store reads the key; a value it cannot read, or a storage that refuses the write, is left
 * as it was so start-up goes on.
 */
export function migrateVpParams(storage: KeyValueStorage, log: (...a: unknown[]) => void = () => {}): void {
  try {
    const text = storage.getItem(KEY_VP_PARAMS)
    if (text == null) return
    const v: unknown = JSON.parse(text)
    if (!isObject(v)) return
    if ('scaleMin' in v || !('scaleMode' in v || 'scaleLimit' in v)) return
    const limit = v.scaleLimit
    const limitEmpty = limit === undefined || limit === null || limit === '' || Number(limit) === 0
    if (v.scaleMode === '' || (!('scaleMode' in v) && limitEmpty)) {
      v.scaleMin = 0
      v.scaleMax = 0
    } else if (Number(limit) === 1440 && limit !== '' && limit !== null) {
      v.scaleMin = 1440
      v.scaleMax = 1440
    } else {
      v.scaleMin = 720
      v.scaleMax = 1440
    }
    delete v.scaleMode
    delete v.scaleLimit
    storage.setItem(KEY_VP_PARAMS, JSON.stringify(v))
  } catch (err) {
    log('[process] 处理参数迁移失败', err)
  }
}

/** Rounded and clamped to 1..100; anything that is not a number gives 1. */
export function cleanFissionCount(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  if (!Number.isFinite(n)) return 1
  return Math.min(100, Math.max(1, Math.round(n)))
}

export const RESOLUTION_CHOICES = [
  { label: '720P-2K', min: 720, max: 1440 },
  { label: '720P', min: 720, max: 720 },
  { label: '2K', min: 1440, max: 1440 },
  { label: '不处理', min: 0, max: 0 },
] as const

export type ResolutionLabel = (typeof RESOLUTION_CHOICES)[number]['label']

/** The selector's text for a stored pair: any pair with scaleMin 0 reads "不处理". */
export function resolutionLabel(min: number, max: number): ResolutionLabel | '' {
  if (!(min > 0)) return '不处理'
  return RESOLUTION_CHOICES.find((c) => c.min === min && c.max === max)?.label ?? ''
}

export function resolutionPair(label: string): { scaleMin: number; scaleMax: number } | null {
  const c = RESOLUTION_CHOICES.find((x) => x.label === label)
  return c ? { scaleMin: c.min, scaleMax: c.max } : null
}

const PAD_MODES: readonly PadMode[] = ['auto', 'landscape', 'portrait', '']
const FISSION_MODES: readonly FissionMode[] = ['fast', 'deep']
const FILE_MODES: readonly FileMode[] = ['saveas', 'inplace']

const pick = <T>(v: unknown, allowed: readonly T[], dflt: T): T => (allowed.includes(v as T) ? (v as T) : dflt)
const bool = (v: unknown, dflt: boolean) => (typeof v === 'boolean' ? v : dflt)
const int = (v: unknown, dflt: number) => (typeof v === 'number' && Number.isInteger(v) ? v : dflt)
const text = (v: unknown, dflt: string) => (typeof v === 'string' ? v : dflt)

/**
 * Stored parameters as the pages may send them: a hand-edited or damaged value takes the default
 * field by field, so the host never gets a request it cannot parse.
 */
export function cleanVpParams(raw: unknown): VpParams {
  const d = defaultVpParams()
  const v = isObject(raw) ? raw : {}
  const pair = RESOLUTION_CHOICES.find((c) => c.min === v.scaleMin && c.max === v.scaleMax)
  return {
    scaleMin: pair ? pair.min : d.scaleMin,
    scaleMax: pair ? pair.max : d.scaleMax,
    padMode: pick(v.padMode, PAD_MODES, d.padMode),
    bitrateBoost: bool(v.bitrateBoost, d.bitrateBoost),
    bitrateMode: text(v.bitrateMode, d.bitrateMode),
    crf: int(v.crf, d.crf),
    bitrateK: int(v.bitrateK, d.bitrateK),
    fissionEnabled: bool(v.fissionEnabled, d.fissionEnabled),
    fissionCount: 'fissionCount' in v ? cleanFissionCount(v.fissionCount) : d.fissionCount,
    fissionMode: pick(v.fissionMode, FISSION_MODES, d.fissionMode),
    outputDir: text(v.outputDir, d.outputDir),
    fileMode: pick(v.fileMode, FILE_MODES, d.fileMode),
    autoProcess: bool(v.autoProcess, d.autoProcess),
  }
}

/** Metadata the pages already hold, handed over so the host can skip its own probe. */
export interface Prefetch {
  width: number
  height: number
  size: number
  duration_ms: number
}

export interface RowMeta {
  width: number
  height: number
  size: number
  duration: number
}

/** Only metadata with a width and a duration is worth sending. */
export function prefetchOf(meta: RowMeta | null): Prefetch | null {
  if (!meta || !(meta.width > 0) || !(meta.duration > 0)) return null
  return { width: meta.width, height: meta.height, size: meta.size || 0, duration_ms: meta.duration }
}

export interface RequestTarget {
  id: string
  input: string
  prefetch?: Prefetch | null
}

/** ProcessVideoFile's `req_json`; keys in the host's field order. */
export function toProcessRequest(t: RequestTarget, p: VpParams): string {
  const req: Record<string, unknown> = {
    id: t.id,
    input: t.input,
    output_dir: p.outputDir,
    file_mode: p.fileMode,
    scale_min: p.scaleMin,
    scale_max: p.scaleMax,
    pad_mode: p.padMode,
    bitrate_boost: p.bitrateBoost,
    bitrate_mode: p.bitrateMode,
    crf: p.crf,
    bitrate_k: p.bitrateK,
    noise_seed: 0,
  }
  if (t.prefetch !== undefined) req.prefetch = t.prefetch
  return JSON.stringify(req)
}

/** FissionVideo's `req_json`; keys in the host's field order. */
export function toFissionRequest(t: RequestTarget, p: VpParams, count: number): string {
  return JSON.stringify({
    id: t.id,
    input: t.input,
    output_dir: p.outputDir,
    file_mode: p.fileMode,
    mode: p.fissionMode,
    count,
    scale_min: p.scaleMin,
    scale_max: p.scaleMax,
    pad_mode: p.padMode,
    bitrate_boost: p.bitrateBoost,
    bitrate_mode: p.bitrateMode,
    crf: p.crf,
    bitrate_k: p.bitrateK,
    prefetch: t.prefetch ?? null,
  })
}
