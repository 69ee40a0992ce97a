import { describe, expect, it, vi } from 'vitest'
import { createAuthService } from './authService'
import { createMemoryStorage } from '../api/storage'
import { ApiError } from '../api/errors'
import type { LoginReply } from '../api/cloud'

function setup(initial: Record<string, string> = {}, cloudOver: Record<string, unknown> = {}) {
  const storage = createMemoryStorage(initial)
  const switchFilenameUser = vi.fn()
  const cloud = {
    login: vi.fn(async (): Promise<LoginReply> => ({ token: 'T', user: { id: 9, username: 'alice', total_points: 5 }, announcement: { id: 7, title: 'a' } })),
    register: vi.fn(async () => null),
    logout: vi.fn(async () => null),
    userInfo: vi.fn(async () => ({ id: 9, username: 'alice', total_points: 6 })),
    ...cloudOver,
  }
  const auth = createAuthService({ cloud: cloud as never, storage, switchFilenameUser })
  return { storage, cloud, auth, switchFilenameUser }
}

describe('useAuth', () => {
  it('login stores the token and the user, switches the file-name user, returns the announcement', async () => {
    const { auth, storage, switchFilenameUser } = setup()
    const r = await auth.login('alice', 'pw')
    expect(r.announcement).toEqual({ id: 7, title: 'a' })
    expect(storage.getItem('web_client_token')).toBe('T')
    expect(JSON.parse(storage.getItem('web_client_user')!)).toMatchObject({ id: 9 })
    expect(switchFilenameUser).toHaveBeenLastCalledWith(9)
  })

  it('a reply without a token fails and stores nothing', async () => {
    const { auth, storage } = setup({}, { login: vi.fn(async () => ({ user: { id: 1 } })) })
    await expect(auth.login('a', 'b')).rejects.toThrow('登录失败：服务端未返回 token')
    expect(storage.dump()).toEqual({})
  })

  it('a reply with top-level fields builds the user from them (no id, shared file-name configuration)', async () => {
    const { auth, switchFilenameUser } = setup({}, {
      login: vi.fn(async () => ({ token: 'T', username: 'bob', points: 3, total_points: 4, announcement: null })),
    })
    const r = await auth.login('bob', 'pw')
    expect(r.user).toEqual({ username: 'bob', points: 3, total_points: 4 })
    expect(auth.user.value).toEqual({ username: 'bob', points: 3, total_points: 4 })
    expect(switchFilenameUser).toHaveBeenLastCalledWith(undefined)
    expect(r.announcement).toBeNull()
  })

  it('logout signs out locally even when the request fails', async () => {
    const { auth, storage, switchFilenameUser } = setup(
      { web_client_token: 'T', web_client_user: '{"id":9}' },
      { logout: vi.fn(async () => { throw new Error('网络错误') }) },
    )
    await auth.logout()
    expect(storage.getItem('web_client_token')).toBeNull()
    expect(storage.getItem('web_client_user')).toBe('{}')
    expect(switchFilenameUser).toHaveBeenLastCalledWith(0)
  })

  it('refreshUser updates the user, and on any failure signs out and rethrows', async () => {
    const { auth, storage, cloud } = setup({ web_client_token: 'T', web_client_user: '{"id":9,"total_points":1}' })
    expect(auth.user.value.total_points).toBe(1)
    await auth.refreshUser()
    expect(JSON.parse(storage.getItem('web_client_user')!).total_points).toBe(6)
    cloud.userInfo.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    await expect(auth.refreshUser()).rejects.toThrow('Failed to fetch')
    expect(storage.getItem('web_client_token')).toBeNull()
    expect(auth.user.value).toEqual({})
  })

  it('restores the stored user at start and switches the file-name user to it; a damaged record is empty', () => {
    expect(setup({ web_client_user: '{"id":12}' }).switchFilenameUser).toHaveBeenCalledWith(12)
    const bad = setup({ web_client_user: '{nope' })
    expect(bad.auth.user.value).toEqual({})
    expect(bad.switchFilenameUser).not.toHaveBeenCalled()
  })

  it('the end of a session reaches its listeners: sign-out, a failed refresh and a new sign-in, not a good refresh', async () => {
    const { auth, cloud } = setup({ web_client_token: 'T', web_client_user: '{"id":9}' })
    const ended: string[] = []
    const stop = auth.onSessionEnd(() => ended.push('home'))
    auth.onSessionEnd(() => {
      throw new Error('one listener failing stops no other')
    })
    auth.onSessionEnd(() => ended.push('records'))
    await auth.refreshUser()
    expect(ended).toEqual([])
    await auth.logout()
    expect(ended).toEqual(['home', 'records'])
    cloud.userInfo.mockRejectedValueOnce(new ApiError('unauthorized', '登录已过期'))
    await auth.refreshUser().catch(() => {})
    expect(ended).toHaveLength(4)
    stop()
    await auth.login('bob', 'pw')
    expect(ended).toEqual(['home', 'records', 'home', 'records', 'records'])
  })

  it('register passes the fields through', async () => {
    const { auth, cloud } = setup()
    await auth.register('abc', 'pw', '13912345678', 'P1')
    expect(cloud.register).toHaveBeenCalledWith('abc', 'pw', '13912345678', 'P1')
    cloud.register.mockRejectedValueOnce(new ApiError('service', '用户名已存在'))
    await expect(auth.register('abc', 'pw', '1')).rejects.toThrow('用户名已存在')
  })
})
