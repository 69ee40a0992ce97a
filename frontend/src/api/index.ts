// The page-wide clients, wired to the real window. Everything else in api/ is free of globals.
import { createApiRequest } from './http'
import { createCloudApi } from './cloud'
import { createCallLocal } from './local'
import { createEventHub } from './events'
import { injectedHost, localToken, readyBridge } from './hostContext'
import { resolveShellBridge } from './shellBridge'
import { createHostCredentialStore } from './credentials'
import { pageStorage } from './storage'

const windowFetch = (input: string, init?: RequestInit) => globalThis.fetch(input, init)

export const apiRequest = createApiRequest({ fetch: windowFetch, storage: pageStorage() })
export const cloud = createCloudApi(apiRequest)
const hub = createEventHub({
  fetch: windowFetch,
  getToken: localToken,
  log: (...a) => console.warn(...a),
})
export const subscribeEvent = hub.subscribeEvent
// Long local calls finish through the event stream, so they hold none of the window's connections.
export const callLocal = createCallLocal({ fetch: windowFetch, getToken: localToken, events: hub })

let bridgeMemo: ReturnType<typeof resolveShellBridge> | undefined
export function shellBridge() {
  if (bridgeMemo === undefined) {
    bridgeMemo = resolveShellBridge({ ready: readyBridge(), shell: injectedHost()?.shell, callLocal })
  }
  return bridgeMemo
}

export const credentials = createHostCredentialStore(callLocal)
