import { ref, watch } from 'vue'
import type { Announcement, CloudApi, CloudUser } from '../api/cloud'
import type { KeyValueStorage } from '../api/storage'
import { KEY_TOKEN, KEY_USER } from '../api/storageKeys'

export interface AuthDeps {
  cloud: Pick<CloudApi, 'login' | 'register' | 'logout' | 'userInfo'>
  storage: KeyValueStorage
  switchFilenameUser: (id: unknown) => void
}

export const MSG_NO_TOKEN = '登录失败：服务端未返回 token'

function readUser(storage: KeyValueStorage): CloudUser {
  try {
    const v = JSON.parse(storage.getItem(KEY_USER) ?? '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

/** The signed-in user shared by every page, and the four account operations. */
export function createAuthService(deps: AuthDeps) {
  const { cloud, storage } = deps
  const user = ref<CloudUser>(readUser(storage))
  watch(user, (u) => storage.setItem(KEY_USER, JSON.stringify(u ?? {})), { deep: true, flush: 'sync' })
  if (user.value.id) deps.switchFilenameUser(user.value.id)
  const sessionEndListeners = new Set<() => void>()

  /**
   * Page-wide state of a signed-in user (results, session records) registers here to be cleared
   * when the session ends: at sign-out, a failed refresh, and before a new sign-in (after an
   * expired session nobody signed out, and the next user may be someone else).
   */
  function onSessionEnd(listener: () => void): () => void {
    sessionEndListeners.add(listener)
    return () => sessionEndListeners.delete(listener)
  }

  function endSession() {
    for (const listener of sessionEndListeners) {
      try {
        listener()
      } catch (err) {
        console.warn('[auth] 清理会话状态失败', err)
      }
    }
  }

  function signedOut() {
    storage.removeItem(KEY_TOKEN)
    user.value = {}
    deps.switchFilenameUser(0)
    endSession()
  }

  async function login(username: string, password: string): Promise<{ user: CloudUser; announcement: Announcement | null }> {
    const reply = await cloud.login(username, password)
    if (!reply || !reply.token) throw new Error(MSG_NO_TOKEN)
    const u: CloudUser = reply.user ?? { username: reply.username, points: reply.points, total_points: reply.total_points }
    endSession()
    storage.setItem(KEY_TOKEN, reply.token)
    user.value = u
    deps.switchFilenameUser(u.id)
    return { user: u, announcement: reply.announcement ?? null }
  }

  function register(username: string, password: string, phone: string, promoCode = '') {
    return cloud.register(username, password, phone, promoCode)
  }

  async function logout(): Promise<void> {
    try {
      await cloud.logout()
    } catch {
      // signing out locally never depends on the service
    }
    signedOut()
  }

  async function refreshUser(): Promise<CloudUser> {
    try {
      const u = await cloud.userInfo()
      user.value = u ?? {}
      deps.switchFilenameUser(user.value.id)
      return user.value
    } catch (err) {
      signedOut()
      throw err
    }
  }

  return { user, login, register, logout, refreshUser, onSessionEnd }
}

export type AuthService = ReturnType<typeof createAuthService>
