// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import ServiceView from './ServiceView.vue'
import { mountRoute } from '../../test/mountRoute'
import { FakeNetwork, envelope } from '../../test/harness'

let net: FakeNetwork
const realFetch = globalThis.fetch

beforeEach(() => {
  net = new FakeNetwork()
  globalThis.fetch = net.fetch as typeof fetch
  localStorage.clear()
  localStorage.setItem('web_client_token', 'tok')
})
afterEach(() => {
  globalThis.fetch = realFetch
})

function open() {
  return mountRoute('/service', ServiceView)
}

describe('customer service page', () => {
  it('shows the service QR image at its address as given', async () => {
    net.on('GET', '/api/client/user/info', envelope({ id: 1 }))
    net.on('GET', '/api/client/pay/config', envelope({ pay_service_cs: { qrcode_image: '/uploads/cs-qrcode.png' } }))
    const { wrapper } = await open()
    const img = wrapper.find('img.qr-img')
    expect(img.attributes('src')).toBe('/uploads/cs-qrcode.png')
    expect(img.attributes('alt')).toBe('客服二维码')
    // An image that fails to load gives way to the placeholder.
    await img.trigger('error')
    expect(wrapper.find('img.qr-img').exists()).toBe(false)
    expect(wrapper.find('.qr-placeholder').exists()).toBe(true)
    wrapper.unmount()
  })

  it.each([
    ['no image configured', () => envelope({ pay_service_cs: {} })],
    ['the request failing', () => envelope(null, 500, '服务繁忙')],
  ])('shows the placeholder with %s', async (_n, reply) => {
    net.on('GET', '/api/client/user/info', envelope({ id: 1 }))
    net.on('GET', '/api/client/pay/config', reply())
    const { wrapper } = await open()
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('.qr-placeholder').exists()).toBe(true)
    wrapper.unmount()
  })

  it('a failed refresh goes to /login without asking for the configuration', async () => {
    net.on('GET', '/api/client/user/info', envelope(null, 401, ''))
    const { wrapper, router } = await open()
    expect(router.currentRoute.value.path).toBe('/login')
    expect(net.requests.map((r) => r.path)).toEqual(['/api/client/user/info'])
    wrapper.unmount()
  })
})
