// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { processList, processRows, processRun, processScheduler } from './useVideoProcess'
import { useAuth } from './useAuth'
import { FakeNetwork, envelope, json } from '../test/harness'

let net: FakeNetwork
const realFetch = globalThis.fetch
const lastRun = { success: 2, skipped: 0, failed: 0, cancelled: 0, failures: [], lastOutput: '/out/a.mp4' }

beforeEach(async () => {
  net = new FakeNetwork()
  globalThis.fetch = net.fetch as typeof fetch
  setActivePinia(createPinia())
  await signInAs(7)
})
afterEach(() => {
  globalThis.fetch = realFetch
  processRows.clear()
  Object.assign(processRun, { running: false, summary: null })
  vi.restoreAllMocks()
})

async function signInAs(id: number) {
  net.on('POST', '/api/client/auth/login', envelope({ token: 'tok' + id, user: { id, username: 'u' + id } }))
  await useAuth().login('u' + id, 'pw')
  await nextTick()
}

async function signOut() {
  net.on('POST', '/api/client/auth/logout', envelope(null))
  await useAuth().logout()
  await nextTick()
}

async function twoRowsAndASummary() {
  net.on('POST', '/local/ProbeLocalVideoMetaList', json({ ok: true, data: [null, null] }))
  processRows.addFiles(['/v/a.mp4', '/v/b.mp4'])
  await flushPromises()
  processRun.summary = lastRun
}

const paths = () => processList.map((r) => r.path)

describe('the processing page when the user changes', () => {
  it('another user signing in finds no list and no summary', async () => {
    await twoRowsAndASummary()
    await signOut()
    await signInAs(8)
    expect(paths()).toEqual([])
    expect(processRun.summary).toBeNull()
  })

  it('the same user signing out and in again, or a session that merely ended, keeps the work', async () => {
    await twoRowsAndASummary()
    await signOut()
    expect(paths()).toEqual(['/v/a.mp4', '/v/b.mp4'])
    await signInAs(7)
    net.on('GET', '/api/client/user/info', () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(useAuth().refreshUser()).rejects.toThrow('Failed to fetch')
    await signInAs(7)
    expect(paths()).toEqual(['/v/a.mp4', '/v/b.mp4'])
    expect(processRun.summary).toEqual(lastRun)
  })

  it("a run under way for the last user is cancelled, and its summary goes once it has ended; the next run's stays", async () => {
    await twoRowsAndASummary()
    const cancelAll = vi.spyOn(processScheduler, 'cancelAll').mockImplementation(() => {})
    processRun.running = true
    await signInAs(8)
    expect(cancelAll).toHaveBeenCalledTimes(1)
    expect(paths()).toEqual([])
    // The cancelled run ends a moment later with the outcome of the rows it had taken.
    processRun.summary = lastRun
    processRun.running = false
    await nextTick()
    expect(processRun.summary).toBeNull()

    processRun.running = true
    await nextTick()
    processRun.summary = lastRun
    processRun.running = false
    await nextTick()
    expect(processRun.summary).toEqual(lastRun)
  })
})
