/** The fixed word by which the desktop host names itself in the injected `__velmora.shell`. */
export const SHELL_IDENTIFIER = 'desktop'

export interface InjectedHost {
  token?: string
  shell?: string
}

type HostWindow = { __velmora?: InjectedHost; velmora?: unknown }

function hostWindow(): HostWindow {
  return (typeof window !== 'undefined' ? window : globalThis) as unknown as HostWindow
}

/** The object the host writes into the page head before any script runs, or undefined. */
export function injectedHost(): InjectedHost | undefined {
  const v = hostWindow().__velmora
  return v && typeof v === 'object' ? v : undefined
}

export function localToken(): string {
  const t = injectedHost()?.token
  return typeof t === 'string' ? t : ''
}

export function isDesktopShell(): boolean {
  return injectedHost()?.shell === SHELL_IDENTIFIER
}

/** A ready-made bridge object a host may expose as `window.velmora`. */
export function readyBridge(): unknown {
  return hostWindow().velmora
}
