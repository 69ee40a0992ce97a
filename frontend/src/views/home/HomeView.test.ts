// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import HomeView from './HomeView.vue'
import { homeState } from './homeStore'
import { initialHomeState } from '../../lib/trace/homeFlow'
import { mountRoute } from '../../test/mountRoute'
import { envelope, json } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'
import { useToast } from '../../composables/useToast'

;(window as unknown as { __velmora: object }).__velmora = { token: 't'.repeat(64), shell: 'desktop' }

const page = signedInPageNetwork()
beforeEach(() => {
  Object.assign(homeState, initialHomeState())
  setActivePinia(createPinia())
  page.net().on('GET', '/api/client/user/info', envelope({ id: 7, username: 'u', total_points: 100 }))
})
afterEach(() => {
  document.body.innerHTML = ''
})

function open() {
  return mountRoute('/home', HomeView, { otherPaths: ['/login', '/traces'], attach: true })
}

const toasts = () => useToast().toasts.map((t) => [t.message, t.type])
const input = (w: Awaited<ReturnType<typeof open>>['wrapper']) => w.find('input.link-input')

describe('home page', () => {
  it.each([
    ['text replaces the field', json({ ok: true, data: 'https://v.douyin.com/x/' }), 'https://v.douyin.com/x/', []],
    ['an empty clipboard', json({ ok: true, data: '' }), 'old', [['剪贴板为空', 'info']]],
    ['a failing host', json({ ok: false, error: 'no clipboard' }), 'old', [['读取剪贴板失败', 'error']]],
  ])('"粘贴" with %s', async (_n, reply, field, shown) => {
    page.net().on('POST', '/local/ShellClipboardRead', reply)
    const { wrapper } = await open()
    await input(wrapper).setValue('old')
    await wrapper.findAll('button').find((b) => b.text() === '粘贴')!.trigger('click')
    await flushPromises()
    expect((input(wrapper).element as HTMLInputElement).value).toBe(field)
    expect(toasts()).toEqual(shown)
    wrapper.unmount()
  })

  it('Enter traces; the card shows author, title and the chips the host filled in', async () => {
    const link = 'https://v.douyin.com/demoFast4/'
    page.net().on(
      'POST',
      '/api/client/trace',
      envelope({
        title: '',
        source: { download_url: 'http://cdn/v.mp4', headers: null, size_bytes: 0 },
        meta: { aweme_id: '', author_nickname: '作者甲', cover: '/uploads/c.png' },
        deduct_points: 0,
      }),
    )
    page.net().on('POST', '/local/FetchAwemeID', json({ ok: true, data: '7301000000000000004' }))
    page.net().on('POST', '/local/ProbeVideoMeta', json({ ok: true, data: { width: 960, height: 540, size: 0 } }))
    page.net().on('GET', '/api/client/user/info', envelope({ id: 7, total_points: 90 }))
    const { wrapper } = await open()
    expect(wrapper.text()).toContain('请先进行溯源')
    await input(wrapper).setValue(link)
    await input(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(JSON.parse(page.net().requests.find((r) => r.path === '/api/client/trace')!.body!)).toEqual({ url: link })
    expect(wrapper.find('.status.success').text()).toBe('溯源成功，本次未扣分，剩余积分: 90')
    expect(wrapper.find('.nickname').text()).toBe('作者甲')
    expect(wrapper.find('.result .title').text()).toBe('未命名视频')
    expect(wrapper.findAll('.result .chip').map((c) => c.text())).toEqual(['540p', '16:9', '0B', 'ID: 7301000000000000004'])
    expect(wrapper.find('.recent').text()).toContain('仅本次打开期间有效')
    wrapper.unmount()
  })

  it('a share text with words around the link is traced as pasted and its post id comes from the address', async () => {
    const text = '7.43 复制打开抖音，看看【小鹿的作品】晚霞 # 日落 https://v.douyin.com/demoBig03/ 复制此链接，打开Douyin搜索，直接观看视频！'
    page.net().on(
      'POST',
      '/api/client/trace',
      envelope({
        title: '晚霞',
        source: { download_url: 'http://cdn/v.mp4', headers: null, size_bytes: 9437184, size_text: '9.0MB' },
        meta: { aweme_id: '', width: 540, height: 960, resolution: '540p', aspect_ratio: '9:16' },
        deduct_points: 10,
        remaining_points: 90,
      }),
    )
    page.net().on('POST', '/local/FetchAwemeID', json({ ok: true, data: '7301000000000000003' }))
    const { wrapper } = await open()
    await input(wrapper).setValue(text)
    await input(wrapper).trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const body = (path: string) => page.net().requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body!))
    expect(body('/api/client/trace')).toEqual([{ url: text }])
    expect(body('/local/FetchAwemeID')).toEqual([{ share_url: 'https://v.douyin.com/demoBig03/' }])
    expect(wrapper.findAll('.result .chip').map((c) => c.text())).toContain('ID: 7301000000000000003')
    wrapper.unmount()
  })
})
