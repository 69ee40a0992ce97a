import type { CallLocal } from '../../api/local'
import type { ShellBridge } from '../../api/shellBridge'
import { createVideoOperations } from './videoOps'

export type Capability =
  | 'autoUpdate'
  | 'savePath'
  | 'openDir'
  | 'downloadSettings'
  | 'downloadDialog'
  | 'loginAnnouncement'
  | 'videoProcess'

export interface PlatformDeps {
  bridge: () => ShellBridge | null
  callLocal: CallLocal
  getBatchConcurrency: () => number
  log?: (...args: unknown[]) => void
  /** Background start-up checks; started by init without waiting. */
  startupChecks?: () => Promise<unknown> | void
  /** The page's event stream, for processing and toolchain progress. */
  subscribeEvent?: (name: string, handler: (v: unknown) => void) => () => void
}

/** The desktop profile: what the pages may do inside this host, and how. */
export function createPlatform(deps: PlatformDeps) {
  const log = deps.log ?? ((...a: unknown[]) => console.warn(...a))
  const capabilities: Record<Capability, boolean> = {
    autoUpdate: true,
    savePath: true,
    openDir: true,
    downloadSettings: true,
    downloadDialog: true,
    loginAnnouncement: true,
    videoProcess: true,
  }

  return {
    isExe: true as const,
    capabilities,
    downloadConcurrency: 3,
    getBatchConcurrency: deps.getBatchConcurrency,
    homeRedirect: '/login',
    loginAutoRedirect: false,
    ...createVideoOperations({ callLocal: deps.callLocal, subscribeEvent: deps.subscribeEvent }),

    init(): void {
      try {
        const r = deps.startupChecks?.()
        if (r && typeof r.catch === 'function') r.catch((err) => log('[platform] 启动检查失败', err))
      } catch (err) {
        log('[platform] 启动检查失败', err)
      }
    },

    async pasteFromClipboard(): Promise<string> {
      const b = deps.bridge()
      if (!b) {
        log('壳层不可用，读取剪贴板失败')
        return ''
      }
      try {
        return (await b.clipboardRead()) ?? ''
      } catch (err) {
        log('壳层不可用，读取剪贴板失败', err)
        return ''
      }
    },

    async openDirectoryDialog(): Promise<string> {
      const b = deps.bridge()
      if (!b) return ''
      try {
        return (await b.pickDirectory('选择保存目录')) ?? ''
      } catch (err) {
        log('[platform] 选择目录失败', err)
        return ''
      }
    },

    async openExternal(url: string): Promise<void> {
      const b = deps.bridge()
      if (!b) return
      try {
        await b.openExternal(url)
      } catch (err) {
        log('[platform] 打开链接失败', err)
      }
    },

    async selectVideoFiles(): Promise<string[]> {
      const b = deps.bridge()
      if (!b) return []
      try {
        return (await b.pickVideoFiles()) ?? []
      } catch (err) {
        log('[platform] 选择视频文件失败', err)
        return []
      }
    },

    async selectVideoFolder(): Promise<string[]> {
      const b = deps.bridge()
      if (!b) return []
      try {
        return (await b.pickVideoFolder()) ?? []
      } catch (err) {
        log('[platform] 选择视频目录失败', err)
        return []
      }
    },

    openFileLocation: async (path: string): Promise<void> => {
      await deps.callLocal('OpenFileLocation', { path })
    },

    openLogDir: async (): Promise<void> => {
      await deps.callLocal('OpenLogDir')
    },

    async getAppVersion(): Promise<string> {
      try {
        return String((await deps.callLocal<string>('GetAppVersion')) ?? '')
      } catch (err) {
        log('获取版本号失败', err)
        return ''
      }
    },
  }
}

export type Platform = ReturnType<typeof createPlatform>
