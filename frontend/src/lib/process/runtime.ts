// The video toolchain: whether it is installed, its installation with progress, and the dialog
// that asks for it (first install or upgrade).
import type { ToastType } from '../toastType'
import type { ProgressPayload } from '../platform/videoOps'

export interface VideoRuntimeState {
  /** null until the first check. */
  ready: boolean | null
  installing: boolean
  progress: number
  failed: boolean
}

export interface RuntimePrompt {
  active: boolean
  /** true: an installed toolchain needs an update; false: none is installed. */
  upgrade: boolean
}

export function initialRuntimeState(): VideoRuntimeState {
  return { ready: null, installing: false, progress: 0, failed: false }
}

export function initialRuntimePrompt(): RuntimePrompt {
  return { active: false, upgrade: false }
}

export interface VideoRuntimeDeps {
  /** Reactive in the pages. */
  state: VideoRuntimeState
  prompt: RuntimePrompt
  ops: {
    videoRuntimeStatus(): Promise<{ ready?: unknown } | null | undefined>
    videoRuntimeUpdateNeeded(configJson: string): Promise<{ installed?: unknown; update?: unknown } | null | undefined>
    installVideoRuntime(configJson: string): Promise<unknown>
    cancelInstallVideoRuntime(): Promise<unknown>
    onRuntimeProgress(listener: (p: ProgressPayload) => void): () => void
  }
  ffmpegRuntime(): Promise<unknown>
  toast(message: string, type: ToastType): void
  log(...args: unknown[]): void
}

/** Floor of a numeric `percent`, clamped to 0..100; null for payloads without one. */
export function runtimePercent(p: ProgressPayload): number | null {
  const v = p.percent
  if (typeof v !== 'number' || !Number.isFinite(v)) return null
  return Math.min(100, Math.max(0, Math.floor(v)))
}

export function createVideoRuntime(deps: VideoRuntimeDeps) {
  const { state, prompt } = deps
  let subscribed = false
  let userCancelled = false

  // A toolchain that became ready closes the dialog and resets it to first-install form.
  // Only a change counts: an installed toolchain offered an update keeps its dialog.
  function setReady(ready: boolean) {
    const was = state.ready
    state.ready = ready
    if (ready && was !== true && prompt.active) {
      prompt.active = false
      prompt.upgrade = false
    }
  }

  async function check(): Promise<boolean> {
    try {
      const r = await deps.ops.videoRuntimeStatus()
      setReady(!!r?.ready)
    } catch (err) {
      deps.log('[runtime] 检查音视频处理插件失败', err)
      setReady(false)
    }
    return state.ready === true
  }

  async function install(): Promise<boolean> {
    if (state.installing) return false
    if (!subscribed) {
      subscribed = true
      deps.ops.onRuntimeProgress((p) => {
        if (!state.installing) return
        const n = runtimePercent(p)
        if (n !== null) state.progress = n
      })
    }
    state.installing = true
    state.failed = false
    state.progress = 0
    userCancelled = false
    try {
      const config = await deps.ffmpegRuntime()
      await deps.ops.installVideoRuntime(JSON.stringify(config))
      state.installing = false
      // After an upgrade the toolchain was ready before as well: close explicitly.
      setReady(true)
      prompt.active = false
      prompt.upgrade = false
      return true
    } catch (err) {
      deps.log('[runtime] 安装音视频处理插件失败', err)
      // The user's own cancel is no failure: no toast and no failure line in the dialog.
      if (!userCancelled) {
        state.failed = true
        deps.toast('音视频处理插件安装失败，请重试', 'error')
      }
      return false
    } finally {
      state.installing = false
    }
  }

  async function cancelInstall(): Promise<void> {
    if (state.installing) userCancelled = true
    try {
      await deps.ops.cancelInstallVideoRuntime()
    } catch (err) {
      deps.log('[runtime] 取消安装音视频处理插件失败', err)
    }
  }

  /** true when installed; else opens the dialog in first-install form. */
  async function ensureVideoRuntime(): Promise<boolean> {
    if (await check()) return true
    prompt.upgrade = false
    prompt.active = true
    return false
  }

  /** Background start-up check: offers an update of an installed toolchain; failures only logged. */
  async function startupUpgradeCheck(): Promise<void> {
    try {
      const config = await deps.ffmpegRuntime()
      const r = await deps.ops.videoRuntimeUpdateNeeded(JSON.stringify(config))
      if (r?.installed === true && r?.update === true) {
        prompt.upgrade = true
        prompt.active = true
      }
    } catch (err) {
      deps.log('[runtime] 检查音视频处理插件更新失败', err)
    }
  }

  /** The dialog's "取消": stops a running install, closes, and falls back to first-install form. */
  async function dismissPrompt(): Promise<void> {
    const wasInstalling = state.installing
    prompt.active = false
    prompt.upgrade = false
    if (wasInstalling) await cancelInstall()
  }

  return { state, prompt, check, install, cancelInstall, ensureVideoRuntime, startupUpgradeCheck, dismissPrompt }
}

export type VideoRuntime = ReturnType<typeof createVideoRuntime>
