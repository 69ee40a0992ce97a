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

beforeEach(() => {
  net = new FakeNetwork()
  globalThis.fetch = net.fetch as typeof fetch
  setActivePinia(createPinia())
  localStorage.setItem('web_client_token', 'tok')
  net.on('POST', '/api/client/auth/logout', envelope(null))
})
afterEach(() => {
  globalThis.fetch = realFetch
  processRows.clear()
  Object.assign(processRun, { running: false, summary: null })
  vi.restoreAllMocks()
})

async function twoRows() {
  net.on('POST', '/local/ProbeLocalVideoMetaList', json({ ok: true, data: [null, null] }))
  processRows.addFiles(['/v/a.mp4', '/v/b.mp4'])
  await flushPromises()
  expect(processList.map((r) => r.path)).toEqual(['/v/a.mp4', '/v/b.mp4'])
}

describe('the processing page at the end of a session', () => {
  it("signing out empties the list and the last run's summary", async () => {
    await twoRows()
    processRun.summary = lastRun
    await useAuth().logout()
    expect(processList).toEqual([])
    expect(processRun.summary).toBeNull()
  })

  it('a run under way is cancelled, and its summary goes once it has ended', async () => {
    await twoRows()
    const cancelAll = vi.spyOn(processScheduler, 'cancelAll').mockImplementation(() => {})
    processRun.running = true
    await useAuth().logout()
    expect(cancelAll).toHaveBeenCalledTimes(1)
    expect(processList).toEqual([])
    // The cancelled run ends a moment later with the outcome of the rows it had taken.
    processRun.summary = lastRun
    processRun.running = false
    await nextTick()
    expect(processRun.summary).toBeNull()

    // A later run of the next user keeps its own summary.
    processRun.running = true
    await nextTick()
    processRun.summary = lastRun
    processRun.running = false
    await nextTick()
    expect(processRun.summary).toEqual(lastRun)
  })
})
