// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import PointsView from './PointsView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'
import { useToast } from '../../composables/useToast'

const page = signedInPageNetwork()

function open() {
  return mountRoute('/points', PointsView)
}

const records = (from: number, n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: from + i, change_amount: i === 0 ? 0 : -10, reason: '溯源扣费', balance_after: 100, created_at: '' }))

describe('points page', () => {
  it('loads 15 records a page and loads again when the page changes', async () => {
    page.net().on('GET', '/api/client/user/info', envelope({ id: 1, username: 'u', total_points: 100 }))
    page.net().on('GET', '/api/client/point/records?page=1&page_size=15', envelope({ list: records(1, 15), total: 31 }))
    page.net().on('GET', '/api/client/point/records?page=3&page_size=15', envelope({ list: records(31, 1), total: 31 }))
    const { wrapper } = await open()
    expect(wrapper.find('.summary').text()).toBe('共 31 条 · 每页 15 条 · 1 / 3 页')
    expect(wrapper.findAll('tbody tr')).toHaveLength(15)
    // A change of 0 is red without a sign; the empty time shows "-".
    const first = wrapper.find('tbody tr').findAll('td')
    expect(first.map((c) => c.text())).toEqual(['1', '0', '溯源扣费', '100', '-'])
    expect(first[1].find('.amount.down').exists()).toBe(true)

    await wrapper.findAll('.pg').find((b) => b.text() === '3')!.trigger('click')
    await flushPromises()
    expect(wrapper.find('.summary').text()).toBe('共 31 条 · 每页 15 条 · 3 / 3 页')
    expect(wrapper.findAll('tbody tr').map((r) => r.find('td').text())).toEqual(['31'])
    wrapper.unmount()
  })

  it('an expired sign-in toasts and goes to /login', async () => {
    page.net().on('GET', '/api/client/user/info', envelope({ id: 1 }))
    page.net().on('GET', '/api/client/point/records?page=1&page_size=15', envelope(null, 401, ''))
    const { wrapper, router } = await open()
    expect(router.currentRoute.value.path).toBe('/login')
    expect(useToast().toasts.map((t) => [t.message, t.type])).toEqual([['登录已过期', 'error']])
    expect(localStorage.getItem('web_client_token')).toBeNull()
    wrapper.unmount()
  })
})
