// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import SettingsView from './SettingsView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope, json } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'
import { useToast } from '../../composables/useToast'

const page = signedInPageNetwork()
beforeEach(() => {
  localStorage.setItem('dl_settings', '{"concurrency":10,"chunks":8}')
  setActivePinia(createPinia())
  page.net().always('POST', '/local/GetAppVersion', json({ ok: true, data: '2.2.5' }))
})

/** The page with its user refresh held until `release` is called. */
async function openWithHeldRefresh() {
  let release: () => void = () => {}
  const held = new Promise<void>((r) => (release = r))
  page.net().on('GET', '/api/client/user/info', async () => {
    await held
    return envelope({ id: 7, username: 'u' })
  })
  const { wrapper } = await mountRoute('/settings', SettingsView)
  const field = (label: string) => wrapper.find(`input[aria-label="${label}"]`)
  const value = (label: string) => (field(label).element as HTMLInputElement).value
  return { wrapper, field, value, release }
}

describe('settings page while the user refresh is out', () => {
  it('shows the stored values at once, keeps what the user typed when the refresh returns, and saves what is shown', async () => {
    const { wrapper, field, value, release } = await openWithHeldRefresh()
    expect([value('同时下载路数'), value('下载分片数')]).toEqual(['10', '8'])

    await field('同时下载路数').setValue('7')
    // Another writer of the key meanwhile: the untouched field follows it, the typed one does not.
    localStorage.setItem('dl_settings', '{"concurrency":9,"chunks":6}')
    release()
    await flushPromises()
    expect([value('同时下载路数'), value('下载分片数')]).toEqual(['7', '6'])

    await wrapper.findAll('button').find((b) => b.text() === '保存')!.trigger('click')
    expect(JSON.parse(localStorage.getItem('dl_settings')!)).toEqual({ concurrency: 7, chunks: 6 })
    expect(useToast().toasts.map((t) => t.message)).toEqual(['设置已保存'])
    wrapper.unmount()
  })

  it('a save pressed before the refresh returns is not undone by it', async () => {
    const { wrapper, field, value, release } = await openWithHeldRefresh()
    await field('下载分片数').setValue('2')
    await wrapper.findAll('button').find((b) => b.text() === '保存')!.trigger('click')
    release()
    await flushPromises()
    expect([value('同时下载路数'), value('下载分片数')]).toEqual(['10', '2'])
    expect(JSON.parse(localStorage.getItem('dl_settings')!)).toEqual({ concurrency: 10, chunks: 2 })
    wrapper.unmount()
  })
})
