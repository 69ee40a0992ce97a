import type { CallLocal } from './local'
import { SHELL_IDENTIFIER } from './hostContext'

/** Native window operations the pages may ask of their host. */
export interface ShellBridge {
  openExternal(url: string): Promise<void>
  clipboardRead(): Promise<string>
  /** startDir: the folder in use now (the save folder), where the picker opens when it exists. */
  pickDirectory(title: string, startDir?: string): Promise<string>
  pickVideoFiles(): Promise<string[]>
  pickVideoFolder(): Promise<string[]>
  /** The window and update operations belong to the update prompt; a ready bridge may lack them. */
  windowClose?(): Promise<void>
  updateCheck?(): Promise<unknown>
  updateDownload?(url: string): Promise<unknown>
  /** A desktop notification; the host never fails the page over it. */
  notify?(title: string, body: string): Promise<void>
  /** Saves text through the host's save dialog (suggesting `name`); the path, "" when cancelled. */
  saveTextFile?(title: string, name: string, text: string): Promise<string>
}

/** The bridge of the desktop host, built on its Shell* local methods. */
export function createDesktopBridge(callLocal: CallLocal): ShellBridge {
  return {
    openExternal: async (url) => {
      await callLocal('ShellOpenExternal', { url })
    },
    clipboardRead: async () => String((await callLocal<string>('ShellClipboardRead')) ?? ''),
    pickDirectory: async (title, startDir) =>
      String((await callLocal<string>('ShellPickDirectory', startDir ? { title, startDir } : { title })) ?? ''),
    pickVideoFiles: async () => asList(await callLocal<unknown>('ShellPickVideoFiles')),
    pickVideoFolder: async () => asList(await callLocal<unknown>('ShellPickVideoFolder')),
    windowClose: async () => {
      await callLocal('ShellWindowClose')
    },
    updateCheck: () => callLocal<unknown>('ShellCheckForUpdate'),
    updateDownload: (url) => callLocal<unknown>('ShellDownloadAndUpdate', { url }),
    notify: async (title, body) => {
      await callLocal('ShellNotify', { title, body })
    },
    saveTextFile: async (title, name, text) =>
      String((await callLocal<string>('ShellSaveTextFile', { title, name, text })) ?? ''),
  }
}

function asList(v: unknown): string[] {
  return Array.isArray(v) ? v.map(String) : []
}

/**
 * Chooses the bridge: a ready object offered by the host under `velmora`, else the desktop bridge
 * when the injected shell names this system's host, else none.
 */
export function resolveShellBridge(opts: { ready: unknown; shell: string | undefined; callLocal: CallLocal }): ShellBridge | null {
  if (opts.ready && typeof opts.ready === 'object') return opts.ready as ShellBridge
  if (opts.shell === SHELL_IDENTIFIER) return createDesktopBridge(opts.callLocal)
  return null
}
