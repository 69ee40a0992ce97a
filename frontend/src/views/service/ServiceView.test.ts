// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import ServiceView from './ServiceView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'

const page = signedInPageNetwork()

function open() {
  return mountRoute('/service', ServiceView)
}

describe('customer service page', () => {
  it('shows the service QR image at its address as given', async () => {
    page.net().on('GET', '/api/client/user/info', envelope({ id: 1 }))
    page.net().on('GET', '/api/client/pay/config', envelope({ pay_service_cs: { qrcode_image: '/uploads/cs-qrcode.png' } }))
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
    page.net().on('GET', '/api/client/user/info', envelope({ id: 1 }))
    page.net().on('GET', '/api/client/pay/config', reply())
    const { wrapper } = await open()
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('.qr-placeholder').exists()).toBe(true)
    wrapper.unmount()
  })

  it('a failed refresh goes to /login without asking for the configuration', async () => {
    page.net().on('GET', '/api/client/user/info', envelope(null, 401, ''))
    const { wrapper, router } = await open()
    expect(router.currentRoute.value.path).toBe('/login')
    expect(page.net().requests.map((r) => r.path)).toEqual(['/api/client/user/info'])
    wrapper.unmount()
  })
})
