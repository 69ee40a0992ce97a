import { errorMessage } from '../../api/errors'
import type { KeyValueStorage } from '../../api/storage'
import { KEY_UPDATE_SKIPPED } from '../../api/storageKeys'
import type { ToastType } from '../toastType'

/** The page-wide state of the update prompt. */
export interface UpdateState {
  visible: boolean
  currentVersion: string
  latestVersion: string
  downloadUrl: string
  forceUpdate: boolean
  releaseNotes: string
  updating: boolean
  /** 0 to 100. */
  progress: number
  /** A check the user asked for is out; its button waits. */
  checking: boolean
}

export function initialUpdateState(): UpdateState {
  return {
    visible: false,
    currentVersion: '',
    latestVersion: '',
    downloadUrl: '',
    forceUpdate: false,
    releaseNotes: '',
    updating: false,
    progress: 0,
    checking: false,
  }
}

/** The desktop bridge's update operations, over the host's local methods. */
export interface DesktopUpdateBridge {
  updateCheck(): Promise<unknown>
  updateDownload(url: string): Promise<unknown>
  windowClose(): Promise<unknown>
}

/** A ready-made bridge a host may offer as `window.velmora`. */
export interface ReadyUpdateBridge {
  updateCheck(): Promise<unknown>
  onUpdateProgress(callback: (percent: number) => void): unknown
  updateDownload(): Promise<unknown>
  updateInstall(): Promise<unknown>
}

export type UpdateBridge = DesktopUpdateBridge | ReadyUpdateBridge

/** Only a ready bridge reports progress through a callback of its own. */
export function isReadyBridge(b: unknown): b is ReadyUpdateBridge {
  return !!b && typeof (b as ReadyUpdateBridge).onUpdateProgress === 'function'
}

export const MSG_NO_ADDRESS = '新版本暂无下载地址'
export const UPDATE_PROGRESS_EVENT = 'app:update:progress'
export const SIMULATION_TICK_MS = 250
export const SIMULATION_CEILING = 92
/** Until the host confirms, real progress stops short of complete. */
export const REAL_PROGRESS_CEILING = 99

/** One step of the stand-in progress shown until the host reports real progress. */
export function simulatedStep(p: number): number {
  return Math.min(SIMULATION_CEILING, p + Math.max(0.5, (100 - p) * 0.08))
}

export interface UpdateFlowDeps {
  /** Reactive in the pages, plain in tests. */
  state: UpdateState
  bridge(): unknown
  getAppVersion(): Promise<string>
  /** Subscribes to a host event; returns the unsubscribe. */
  subscribeEvent(name: string, handler: (value: unknown) => void): () => void
  toast(message: string, type: ToastType): void
  log(...args: unknown[]): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
  /** Holds the version the user chose to skip. */
  storage: KeyValueStorage
}

function text(v: unknown): string {
  return v === null || v === undefined ? '' : String(v)
}

export function createUpdateFlow(deps: UpdateFlowDeps) {
  const { state } = deps
  let checked = false
  let dismissed = false

  /**
   * Asks the host and, for a usable release, copies it into the state. The desktop bridge needs
   * has_update and an address; the ready bridge only its hasUpdate.
   */
  async function fetchRelease(bridge: UpdateBridge): Promise<'update' | 'none' | 'noAddress'> {
    state.currentVersion = await deps.getAppVersion()
    const reply = (await bridge.updateCheck()) as Record<string, unknown> | null
    if (!reply || typeof reply !== 'object') return 'none'
    if (isReadyBridge(bridge)) {
      if (reply.hasUpdate !== true) return 'none'
      Object.assign(state, { latestVersion: text(reply.latest), releaseNotes: text(reply.notes), forceUpdate: false, downloadUrl: '' })
      return 'update'
    }
    if (reply.has_update !== true) return 'none'
    const url = text(reply.download_url)
    if (url === '') return 'noAddress'
    Object.assign(state, {
      latestVersion: text(reply.latest),
      downloadUrl: url,
      forceUpdate: reply.force_update === true,
      releaseNotes: text(reply.notes),
    })
    return 'update'
  }

  function currentBridge(): UpdateBridge | null {
    const bridge = deps.bridge() as UpdateBridge | null
    return bridge && typeof bridge.updateCheck === 'function' ? bridge : null
  }

  /** The check of a page load: runs once, shows the prompt when a usable release exists. */
  async function check(): Promise<void> {
    if (checked) return
    checked = true
    const bridge = currentBridge()
    if (!bridge) return
    try {
      if ((await fetchRelease(bridge)) !== 'update') return
      // A skipped version stays silent; a forced update never does.
      const skipped = !state.forceUpdate && state.latestVersion !== '' && skippedVersion() === state.latestVersion
      if (!dismissed && !skipped) state.visible = true
    } catch (err) {
      deps.log('检查更新失败', err)
    }
  }

  /**
   * "检查更新": the user asked, so a release shows even when skipped or put off earlier, and
   * every other outcome is told by a toast.
   */
  async function checkNow(): Promise<void> {
    if (state.checking || state.updating) return
    state.checking = true
    try {
      const bridge = currentBridge()
      if (!bridge) throw new Error('壳层不可用')
      const found = await fetchRelease(bridge)
      // A newer version this build cannot fetch is not "up to date": say what is missing.
      if (found === 'noAddress') throw new Error(MSG_NO_ADDRESS)
      if (found === 'update') state.visible = true
      else deps.toast('当前已是最新版本', 'success')
    } catch (err) {
      deps.log('检查更新失败', err)
      deps.toast('检查更新失败：' + errorMessage(err, '未知错误'), 'error')
    } finally {
      state.checking = false
    }
  }

  function skippedVersion(): string {
    try {
      return deps.storage.getItem(KEY_UPDATE_SKIPPED) ?? ''
    } catch {
      return ''
    }
  }

  /** "跳过此版本": hidden now, and the automatic check stays silent for this version. */
  function skip(): void {
    if (state.updating || state.forceUpdate) return
    try {
      deps.storage.setItem(KEY_UPDATE_SKIPPED, state.latestVersion)
    } catch (err) {
      deps.log('[update] 保存跳过的版本失败', err)
    }
    later()
  }

  /** "暂不更新": hidden until the pages load again. */
  function later(): void {
    if (state.updating || state.forceUpdate) return
    dismissed = true
    state.visible = false
  }

  /** "退出软件". */
  async function quit(): Promise<void> {
    if (state.updating) return
    const bridge = deps.bridge() as UpdateBridge | null
    if (!bridge) return
    try {
      if (isReadyBridge(bridge)) await bridge.updateInstall()
      else await bridge.windowClose()
    } catch (err) {
      deps.log('[update] 退出失败', err)
    }
  }

  function failed(err: unknown) {
    state.updating = false
    state.progress = 0
    deps.toast('更新失败：' + errorMessage(err, '未知错误'), 'error')
  }

  /** "立即更新". */
  async function install(): Promise<void> {
    if (state.updating) return
    const bridge = deps.bridge() as UpdateBridge | null
    if (!bridge) return
    if (isReadyBridge(bridge)) return installReady(bridge)
    const url = state.downloadUrl
    if (!url) return
    state.updating = true
    state.progress = 0
    let timer: unknown = deps.setInterval(() => {
      state.progress = simulatedStep(state.progress)
    }, SIMULATION_TICK_MS)
    const stopTimer = () => {
      if (timer !== null) deps.clearInterval(timer)
      timer = null
    }
    // Real progress from the host replaces the simulation, never moving the bar back.
    const unsubscribe = deps.subscribeEvent(UPDATE_PROGRESS_EVENT, (value) => {
      const pct = Number((value as { percent?: unknown } | null)?.percent)
      if (!Number.isFinite(pct) || !state.updating) return
      stopTimer()
      state.progress = Math.max(state.progress, Math.min(REAL_PROGRESS_CEILING, pct))
    })
    try {
      await bridge.updateDownload(url)
      stopTimer()
      state.progress = 100
    } catch (err) {
      stopTimer()
      failed(err)
    } finally {
      unsubscribe()
    }
  }

  async function installReady(bridge: ReadyUpdateBridge): Promise<void> {
    state.updating = true
    state.progress = 0
    bridge.onUpdateProgress((pct) => {
      const n = Math.floor(Number(pct))
      if (Number.isFinite(n) && state.updating) state.progress = Math.min(100, Math.max(0, n))
    })
    try {
      await bridge.updateDownload()
      state.progress = 100
    } catch (err) {
      failed(err)
    }
  }

  return { check, checkNow, later, skip, quit, install }
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>
