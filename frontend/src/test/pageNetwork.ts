// For a page's tests: before each, a fresh scripted network as `fetch`, a stored sign-in token and
// no toasts left from the test before; the real `fetch` back after each.
import { afterEach, beforeEach } from 'vitest'
import { FakeNetwork } from './harness'
import { useToast } from '../composables/useToast'

export function signedInPageNetwork(): { net(): FakeNetwork } {
  let net: FakeNetwork | null = null
  const realFetch = globalThis.fetch
  beforeEach(() => {
    net = new FakeNetwork()
    globalThis.fetch = net.fetch as typeof fetch
    localStorage.clear()
    localStorage.setItem('web_client_token', 'tok')
    useToast().toasts.splice(0)
  })
  afterEach(() => {
    globalThis.fetch = realFetch
  })
  return {
    net: () => {
      if (!net) throw new Error('the page network exists only inside a test')
      return net
    },
  }
}
