// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import LoginView from './LoginView.vue'
import { mountRoute } from '../../test/mountRoute'
import { FakeNetwork, envelope, json } from '../../test/harness'
import { useToast } from '../../composables/useToast'

let net: FakeNetwork
const realFetch = globalThis.fetch

beforeEach(() => {
  net = new FakeNetwork()
  globalThis.fetch = net.fetch as typeof fetch
  ;(window as unknown as { __velmora: object }).__velmora = { token: 'a'.repeat(64), shell: 'desktop' }
  localStorage.clear()
  useToast().toasts.splice(0)
  document.body.innerHTML = ''
})
afterEach(() => {
  globalThis.fetch = realFetch
})

function open() {
  return mountRoute('/login', LoginView, { otherPaths: ['/home'], attach: true })
}

const body = (path: string) => net.requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body ?? 'null'))

describe('sign-in page', () => {
  it('fills the remembered account from protected storage and shows the version', async () => {
    localStorage.setItem('remember_account', '{"u":"alice"}')
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1.4.2' }))
    net.on('POST', '/local/ShellSecretLoad', json({ ok: true, data: { available: true, password: 'pw-from-keyring' } }))
    const { wrapper } = await open()
    expect((wrapper.find('#lg-user').element as HTMLInputElement).value).toBe('alice')
    expect((wrapper.find('#lg-pass').element as HTMLInputElement).value).toBe('pw-from-keyring')
    expect((wrapper.find('input[type=checkbox]').element as HTMLInputElement).checked).toBe(true)
    expect(wrapper.text()).toContain('版本号：1.4.2')
    expect(wrapper.text()).not.toContain('只会记住用户名')
    wrapper.unmount()
  })

  it('a remembered user whose password the keyring no longer holds is told once, in the red line', async () => {
    localStorage.setItem('remember_account', '{"u":"alice"}')
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1' }))
    net.on('POST', '/local/ShellSecretLoad', json({ ok: true, data: { available: true, password: '' } }))
    net.on('POST', '/api/client/auth/login', envelope(null, 400, '用户名或密码错误'))
    const { wrapper } = await open()
    expect((wrapper.find('#lg-user').element as HTMLInputElement).value).toBe('alice')
    expect((wrapper.find('#lg-pass').element as HTMLInputElement).value).toBe('')
    expect((wrapper.find('input[type=checkbox]').element as HTMLInputElement).checked).toBe(true)
    expect(wrapper.find('.form-error').text()).toBe('未能读取已保存的密码，请重新输入')
    expect(wrapper.text()).not.toContain('只会记住用户名')
    // The next attempt replaces it with its own outcome; it does not come back.
    await wrapper.find('#lg-pass').setValue('wrong')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.form-error').text()).toBe('用户名或密码错误')
    wrapper.unmount()
  })

  it('an older {u, p} entry is moved to protected storage; without a secret service the page says only the name is kept', async () => {
    localStorage.setItem('remember_account', '{"u":"bob","p":"old"}')
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '' }))
    net.on('POST', '/local/ShellSecretStore', json({ ok: true, data: false }))
    const { wrapper } = await open()
    expect(localStorage.getItem('remember_account')).toBe('{"u":"bob"}')
    expect(body('/local/ShellSecretStore')).toEqual([{ account: 'bob', password: 'old' }])
    expect(wrapper.text()).toContain('只会记住用户名')
    expect(wrapper.text()).not.toContain('版本号')
    wrapper.unmount()
  })

  it('registration stops at the first failed check and sends nothing', async () => {
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1' }))
    const { wrapper } = await open()
    await wrapper.findAll('.tabs button')[1].trigger('click')
    await wrapper.find('#lg-user').setValue('ab')
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('.form-error').text()).toBe('用户名至少 3 位')
    await wrapper.find('#lg-user').setValue('abc')
    await wrapper.find('#lg-pass').setValue('pw')
    await wrapper.find('#lg-phone').setValue('12912345678')
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('.form-error').text()).toBe('手机号格式不正确')
    expect(net.requests.filter((r) => r.path.startsWith('/api/'))).toHaveLength(0)
    wrapper.unmount()
  })

  it('signs in, remembers the account safely, shows the announcement and honours 不再提示此公告', async () => {
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1' }))
    net.on('POST', '/api/client/auth/login', envelope({ token: 'TOK', user: { id: 5, username: 'carol' }, announcement: { id: 7, title: '', content: '第一行\n第二行' } }))
    net.on('POST', '/local/ShellSecretStore', json({ ok: true, data: true }))
    const { wrapper, router } = await open()
    await wrapper.find('#lg-user').setValue('carol')
    await wrapper.find('#lg-pass').setValue('s3cret')
    await wrapper.find('input[type=checkbox]').setValue(true)
    await wrapper.find('form').trigger('submit')
    await flushPromises()

    expect(localStorage.getItem('web_client_token')).toBe('TOK')
    expect(localStorage.getItem('remember_account')).toBe('{"u":"carol"}')
    expect(JSON.stringify(localStorage)).not.toContain('s3cret')
    expect(body('/local/ShellSecretStore')).toEqual([{ account: 'carol', password: 's3cret' }])
    expect(useToast().toasts.map((t) => [t.message, t.type])).toEqual([['登录成功', 'success']])

    const dialog = document.body.querySelector('.modal') as HTMLElement
    expect(dialog.querySelector('.modal-title')!.textContent).toBe('公告')
    expect(dialog.querySelector('.ann-body')!.textContent).toBe('第一行\n第二行')
    expect(router.currentRoute.value.path).toBe('/login')
    ;(dialog.querySelector('.ann-check input') as HTMLInputElement).click()
    ;(dialog.querySelector('.modal-foot .btn-primary') as HTMLButtonElement).click()
    await flushPromises()
    expect(localStorage.getItem('announcement_dismissed_id_5')).toBe('7')
    expect(router.currentRoute.value.path).toBe('/home')
    wrapper.unmount()
  })

  it('a refused sign-in shows the service message in the red line', async () => {
    net.on('POST', '/local/GetAppVersion', json({ ok: true, data: '1' }))
    net.on('POST', '/api/client/auth/login', envelope(null, 400, '用户名或密码错误'))
    const { wrapper } = await open()
    await wrapper.find('#lg-user').setValue('dave')
    await wrapper.find('#lg-pass').setValue('x')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.form-error').text()).toBe('用户名或密码错误')
    expect(localStorage.getItem('web_client_token')).toBeNull()
    wrapper.unmount()
  })
})
