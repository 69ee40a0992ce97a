import { describe, expect, it, vi } from 'vitest'
import { checkAuthForm, checkPasswordChange } from './formChecks'
import { dismissAnnouncement, shouldShowAnnouncement } from './announcement'
import { loadRememberedAccount, saveRememberedAccount, updateRememberedPassword } from './rememberAccount'
import { createMemoryStorage } from '../../api/storage'
import type { CredentialStore } from '../../api/credentials'

const reg = { mode: 'register' as const, username: 'alice', password: 'pw1234ab', phone: '13912345678', confirm: 'pw1234ab' }

describe('sign-in and registration checks, in order', () => {
  it.each([
    ['empty name', { mode: 'login', username: '  ', password: '' }, '请输入用户名'],
    ['name before password', { mode: 'login', username: '', password: 'x' }, '请输入用户名'],
    ['"ab" passes sign-in', { mode: 'login', username: 'ab', password: 'x' }, ''],
    ['"ab" fails registration', { ...reg, username: ' ab ' }, '用户名至少 3 位'],
    ['short name before missing password', { ...reg, username: 'ab', password: '' }, '用户名至少 3 位'],
    ['missing password', { mode: 'login', username: 'alice', password: '' }, '请输入密码'],
    ['password not trimmed', { mode: 'login', username: 'alice', password: ' ' }, ''],
    ['missing phone', { ...reg, phone: '  ' }, '请输入手机号'],
    ['phone before confirmation', { ...reg, phone: '123', confirm: '' }, '手机号格式不正确'],
    ['missing confirmation', { ...reg, confirm: '' }, '请再次输入密码'],
    ['mismatch', { ...reg, confirm: 'other' }, '两次输入的密码不一致'],
    ['complete registration', reg, ''],
    ['sign-in ignores phone and confirmation', { mode: 'login', username: 'a', password: 'p', phone: 'x', confirm: 'y' }, ''],
  ])('%s', (_n, form, message) => {
    expect(checkAuthForm(form as Parameters<typeof checkAuthForm>[0])).toBe(message)
  })

  it.each([
    ['13912345678', ''],
    [' 13912345678 ', ''],
    ['19912345678', ''],
    ['12912345678', '手机号格式不正确'],
    ['10912345678', '手机号格式不正确'],
    ['1391234567', '手机号格式不正确'],
    ['139123456789', '手机号格式不正确'],
    ['1391234567a', '手机号格式不正确'],
    ['23912345678', '手机号格式不正确'],
  ])('phone %j', (phone, message) => {
    expect(checkAuthForm({ ...reg, phone })).toBe(message)
  })
})

describe('password change checks', () => {
  const ok = { oldPassword: 'old', newPassword: '123456', confirm: '123456' }
  it.each([
    [{ ...ok, oldPassword: '' , newPassword: '' }, '请输入原密码'],
    [{ ...ok, newPassword: '' }, '请输入新密码'],
    [{ ...ok, newPassword: '12345', confirm: '' }, '新密码至少 6 位'],
    [{ ...ok, confirm: '' }, '请再次输入新密码'],
    [{ ...ok, confirm: '1234567' }, '两次输入的新密码不一致'],
    [ok, ''],
  ])('%j → %j', (form, message) => expect(checkPasswordChange(form)).toBe(message))
})

describe('announcement', () => {
  it('a dismissed id hides only that announcement; ids compare as text', () => {
    const s = createMemoryStorage()
    expect(shouldShowAnnouncement(s, 3, { id: 7 })).toBe(true)
    dismissAnnouncement(s, 3, { id: 7 })
    expect(s.getItem('announcement_dismissed_id_3')).toBe('7')
    expect(shouldShowAnnouncement(s, 3, { id: 7 })).toBe(false)
    expect(shouldShowAnnouncement(s, 3, { id: '7' })).toBe(false)
    expect(shouldShowAnnouncement(s, 3, { id: 8 })).toBe(true)
    expect(shouldShowAnnouncement(s, 4, { id: 7 })).toBe(true)
  })

  it('no user id or no announcement: nothing shown, nothing stored', () => {
    const s = createMemoryStorage()
    expect(shouldShowAnnouncement(s, undefined, { id: 1 })).toBe(false)
    expect(shouldShowAnnouncement(s, 1, null)).toBe(false)
    dismissAnnouncement(s, undefined, { id: 1 })
    expect(s.dump()).toEqual({})
  })
})

function fakeCreds(opts: { available?: boolean; failing?: boolean; saved?: Record<string, string> } = {}) {
  const saved: Record<string, string> = { ...(opts.saved ?? {}) }
  const available = opts.available ?? true
  const boom = () => Promise.reject(new Error('未知方法: ShellSecretLoad'))
  const creds: CredentialStore = {
    store: vi.fn(async (u, p) => {
      if (opts.failing) return boom()
      if (!available) return false
      saved[u] = p
      return true
    }),
    load: vi.fn(async (u) => (opts.failing ? boom() : { available, password: available ? saved[u] ?? '' : '' })),
    remove: vi.fn(async (u) => {
      if (opts.failing) return boom()
      delete saved[u]
    }),
  }
  return { creds, saved }
}

describe('remembered account', () => {
  it.each([
    ['the keyring holds the password', { saved: { alice: 'pw' } }, { password: 'pw', secretAvailable: true, passwordMissing: false }],
    // A keyring that was reset or belongs to another session: the form must say so.
    ['the keyring answers without a password', { saved: { bob: 'pw' } }, { password: '', secretAvailable: true, passwordMissing: true }],
    ['no secret service', { available: false }, { password: '', secretAvailable: false, passwordMissing: false }],
    ['host without the methods', { failing: true }, { password: '', secretAvailable: false, passwordMissing: false }],
  ])('reads {u} and takes the password from protected storage (%s)', async (_n, opts, want) => {
    const s = createMemoryStorage({ remember_account: '{"u":"alice"}' })
    await expect(loadRememberedAccount(s, fakeCreds(opts).creds)).resolves.toEqual({ username: 'alice', ...want })
  })

  it.each([
    ['secret service available', { available: true }, true, { alice: 'old-pw' }],
    ['no secret service', { available: false }, false, {}],
    ['host without the methods', { failing: true }, false, {}],
  ])('the older {u, p} form is migrated out of page storage (%s)', async (_n, opts, available, saved) => {
    const s = createMemoryStorage({ remember_account: '{"u":"alice","p":"old-pw"}' })
    const f = fakeCreds(opts)
    const r = await loadRememberedAccount(s, f.creds)
    expect(r).toEqual({ username: 'alice', password: 'old-pw', secretAvailable: available, passwordMissing: false })
    expect(s.getItem('remember_account')).toBe('{"u":"alice"}')
    expect(f.saved).toEqual(saved)
  })

  it.each(['{bad', '[1]', '{"x":1}', 'null'])('a damaged entry %j is removed', async (text) => {
    const s = createMemoryStorage({ remember_account: text })
    await expect(loadRememberedAccount(s, fakeCreds().creds)).resolves.toBeNull()
    expect(s.getItem('remember_account')).toBeNull()
  })

  it('remembering stores {u} only and the password with the host', async () => {
    const s = createMemoryStorage()
    const f = fakeCreds()
    await expect(saveRememberedAccount(s, f.creds, true, 'alice', 'pw')).resolves.toBe(true)
    expect(s.dump()).toEqual({ remember_account: '{"u":"alice"}' })
    expect(f.saved).toEqual({ alice: 'pw' })
  })

  it('remembering without a secret service reports false and keeps only the name', async () => {
    const s = createMemoryStorage()
    await expect(saveRememberedAccount(s, fakeCreds({ available: false }).creds, true, 'alice', 'pw')).resolves.toBe(false)
    expect(s.dump()).toEqual({ remember_account: '{"u":"alice"}' })
  })

  it('unticked removes the earlier remembered account and its password', async () => {
    const s = createMemoryStorage({ remember_account: '{"u":"old"}' })
    const f = fakeCreds({ saved: { old: 'x', alice: 'y' } })
    await saveRememberedAccount(s, f.creds, false, 'alice', 'pw')
    expect(s.getItem('remember_account')).toBeNull()
    expect(f.saved).toEqual({})
  })
})

describe('remembered password after a password change', () => {
  const before = { alice: 'old-pw', bob: 'b' }
  it.each([
    ['the remembered user', '{"u":"alice"}', 'alice', {}, 'updated', { alice: 'new-pw', bob: 'b' }, '{"u":"alice"}'],
    ['the older {u, p} form: the clear old password goes', '{"u":"alice","p":"old-pw"}', 'alice', {}, 'updated', { alice: 'new-pw', bob: 'b' }, '{"u":"alice"}'],
    ['another user remembered', '{"u":"bob"}', 'alice', {}, 'notRemembered', before, '{"u":"bob"}'],
    ['nothing remembered', null, 'alice', {}, 'notRemembered', before, null],
    ['a user record without a name', '{"u":"alice"}', '', {}, 'notRemembered', before, '{"u":"alice"}'],
    ['no secret service: the stale password is dropped', '{"u":"alice"}', 'alice', { available: false }, 'failed', { bob: 'b' }, '{"u":"alice"}'],
  ] as const)('%s', async (_n, entry, username, opts, outcome, saved, after) => {
    const s = createMemoryStorage(entry === null ? {} : { remember_account: entry })
    const f = fakeCreds({ ...opts, saved: before })
    await expect(updateRememberedPassword(s, f.creds, username, 'new-pw')).resolves.toBe(outcome)
    expect(f.saved).toEqual(saved)
    expect(s.getItem('remember_account')).toBe(after)
  })

  it('the name as typed at sign-in, blanks around it, is the same account', async () => {
    const s = createMemoryStorage({ remember_account: '{"u":" alice "}' })
    const f = fakeCreds({ saved: { ' alice ': 'old-pw' } })
    await expect(updateRememberedPassword(s, f.creds, 'alice', 'new-pw')).resolves.toBe('updated')
    expect(f.saved).toEqual({ ' alice ': 'new-pw' })
  })

  it('a host without the secret methods reports the failure and leaves page storage without a password', async () => {
    const s = createMemoryStorage({ remember_account: '{"u":"alice","p":"old-pw"}' })
    await expect(updateRememberedPassword(s, fakeCreds({ failing: true }).creds, 'alice', 'new-pw')).resolves.toBe('failed')
    expect(s.dump()).toEqual({ remember_account: '{"u":"alice"}' })
  })
})
