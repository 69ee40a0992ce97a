// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import ChangePasswordView from './ChangePasswordView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope, json } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'
import { useToast } from '../../composables/useToast'

const page = signedInPageNetwork()
beforeEach(() => {
  page.net().on('GET', '/api/client/user/info', envelope({ id: 7, username: 'alice', total_points: 100 }))
})

async function changeTo(newPassword: string) {
  const { wrapper, router } = await mountRoute('/change-password', ChangePasswordView)
  await wrapper.find('#pw-old').setValue('old-pw-1')
  await wrapper.find('#pw-new').setValue(newPassword)
  await wrapper.find('#pw-confirm').setValue(newPassword)
  await wrapper.find('form').trigger('submit')
  await flushPromises()
  return { wrapper, router }
}

const toasts = () => useToast().toasts.map((t) => [t.message, t.type])
const localCalls = () => page.net().requests.filter((r) => r.path.startsWith('/local/')).map((r) => [r.path, JSON.parse(r.body!)])

describe('password page and the remembered password', () => {
  it.each([
    [
      'the remembered account gets the new password',
      '{"u":"alice"}',
      [['/local/ShellSecretStore', json({ ok: true, data: true })]],
      [['/local/ShellSecretStore', { account: 'alice', password: 'new-pw-2' }]],
      [['密码修改成功', 'success']],
    ],
    ['nothing remembered: the secret store is left alone', null, [], [], [['密码修改成功', 'success']]],
    ["another user's remembered account is left alone", '{"u":"bob"}', [], [], [['密码修改成功', 'success']]],
    [
      'a secret store that cannot keep it: the old password goes and the user is told',
      '{"u":"alice"}',
      [
        ['/local/ShellSecretStore', json({ ok: true, data: false })],
        ['/local/ShellSecretDelete', json({ ok: true, data: null })],
      ],
      [
        ['/local/ShellSecretStore', { account: 'alice', password: 'new-pw-2' }],
        ['/local/ShellSecretDelete', { account: 'alice' }],
      ],
      [
        ['密码修改成功', 'success'],
        ['新密码未能保存到本机，下次登录请输入新密码', 'info'],
      ],
    ],
  ] as const)('%s', async (_n, remembered, replies, calls, shown) => {
    if (remembered) localStorage.setItem('remember_account', remembered)
    page.net().on('PUT', '/api/client/user/password', envelope(null))
    for (const [path, reply] of replies) page.net().on('POST', path, reply)
    const { wrapper } = await changeTo('new-pw-2')
    expect(JSON.parse(page.net().requests.find((r) => r.path === '/api/client/user/password')!.body!)).toEqual({
      old_password: 'old-pw-1',
      new_password: 'new-pw-2',
    })
    expect(localCalls()).toEqual(calls)
    expect(toasts()).toEqual(shown)
    expect((wrapper.find('#pw-new').element as HTMLInputElement).value).toBe('')
    wrapper.unmount()
  })

  it.each([
    ['a refused change', envelope(null, 400, '原密码错误'), '原密码错误', '/change-password'],
    ['an expired sign-in', envelope(null, 401, ''), '登录已过期', '/login'],
  ])('%s keeps the remembered password as it was', async (_n, reply, line, path) => {
    localStorage.setItem('remember_account', '{"u":"alice"}')
    page.net().on('PUT', '/api/client/user/password', reply)
    const { wrapper, router } = await changeTo('new-pw-2')
    expect(localCalls()).toEqual([])
    expect(wrapper.find('.form-error').text()).toBe(line)
    expect(router.currentRoute.value.path).toBe(path)
    wrapper.unmount()
  })
})
