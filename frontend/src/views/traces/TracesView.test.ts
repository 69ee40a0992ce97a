// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import TracesView from './TracesView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'

const page = signedInPageNetwork()

const MARKUP = '<img src=x onerror="window.__pwned=1">'

describe('trace history page', () => {
  it('shows cloud text as text, "-" without an address, and the stored address in its dialog', async () => {
    page.net().on('GET', '/api/client/user/info', envelope({ id: 1, username: 'u', total_points: 100 }))
    page.net().on(
      'GET',
      '/api/client/trace/records?page=1&page_size=15',
      envelope({
        list: [
          { id: 2, title: MARKUP, source_url: 'https://v.douyin.com/a/', source_download_url: 'http://cdn/a.mp4', deduct_points: 10, created_at: '' },
          { id: 1, title: '', source_url: '<b>x</b>', source_download_url: '', deduct_points: 0, created_at: 'soon' },
        ],
        total: 31,
      }),
    )
    const { wrapper } = await mountRoute('/traces', TracesView)
    await flushPromises()
    expect(wrapper.find('.summary').text()).toBe('共 31 条 · 每页 15 条 · 1 / 3 页')
    const rows = wrapper.findAll('tbody tr')
    const cells = (i: number) => rows[i].findAll('td').map((c) => c.text())
    expect(cells(0)).toEqual(['1', MARKUP, 'https://v.douyin.com/a/', '10', '-', '查看地址重新下载'])
    expect(cells(1)).toEqual(['2', '-', '<b>x</b>', '0', 'soon', '-'])
    expect(wrapper.find('tbody img').exists()).toBe(false)
    expect(wrapper.find('tbody b').exists()).toBe(false)
    expect(rows[0].find('.points.charged').exists()).toBe(true)
    expect(rows[1].find('.points.free').exists()).toBe(true)
    expect(rows[1].find('.clip').attributes('title')).toBe('<b>x</b>')

    await rows[0].findAll('button').find((b) => b.text() === '查看地址')!.trigger('click')
    await flushPromises()
    expect(document.body.querySelector('.address')?.textContent).toBe('http://cdn/a.mp4')
    wrapper.unmount()
  })
})
