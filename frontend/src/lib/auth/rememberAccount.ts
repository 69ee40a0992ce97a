import type { KeyValueStorage } from '../../api/storage'
import { KEY_REMEMBER } from '../../api/storageKeys'
import type { CredentialStore } from '../../api/credentials'

export interface RememberedAccount {
  username: string
  password: string
  /** False when the host could not keep the password safely; only the name is remembered then. */
  secretAvailable: boolean
  /**
   * The secret service answered but held no password for the name (another keyring, a keyring
   * that was reset): the form says so instead of showing a ticked box over an empty field.
   */
  passwordMissing: boolean
}

export const MSG_PASSWORD_UNREADABLE = '未能读取已保存的密码，请重新输入'

function readEntry(storage: KeyValueStorage): { u: string; p?: string } | null {
  const text = storage.getItem(KEY_REMEMBER)
  if (text == null) return null
  try {
    const v = JSON.parse(text)
    if (v && typeof v === 'object' && typeof v.u === 'string') {
      return { u: v.u, p: typeof v.p === 'string' ? v.p : undefined }
    }
  } catch {
    // fall through: a damaged entry is removed
  }
  storage.removeItem(KEY_REMEMBER)
  return null
}

/**
 * Reads the remembered account for the sign-in form. An entry of the older form {u, p} is moved:
 * the password goes to the host's protected storage and the entry is rewritten as {u}.
 */
export async function loadRememberedAccount(storage: KeyValueStorage, creds: CredentialStore): Promise<RememberedAccount | null> {
  const entry = readEntry(storage)
  if (!entry) return null
  if (entry.p !== undefined) {
    // Never leave the password in page storage, whatever the host answers.
    storage.setItem(KEY_REMEMBER, JSON.stringify({ u: entry.u }))
    let stored = false
    if (entry.p) {
      try {
        stored = await creds.store(entry.u, entry.p)
      } catch {
        stored = false
      }
    }
    return { username: entry.u, password: entry.p, secretAvailable: stored, passwordMissing: false }
  }
  try {
    const r = await creds.load(entry.u)
    const password = r.available ? r.password : ''
    return { username: entry.u, password, secretAvailable: r.available, passwordMissing: r.available && !password }
  } catch {
    return { username: entry.u, password: '', secretAvailable: false, passwordMissing: false }
  }
}

/**
 * After a successful sign-in: remember the name (and the password in protected storage) or forget
 * both. Returns false when the password could not be kept.
 */
export async function saveRememberedAccount(
  storage: KeyValueStorage,
  creds: CredentialStore,
  remember: boolean,
  username: string,
  password: string,
): Promise<boolean> {
  const previous = readEntry(storage)
  if (!remember) {
    storage.removeItem(KEY_REMEMBER)
    const names = new Set([username, previous?.u].filter((n): n is string => !!n))
    for (const n of names) {
      try {
        await creds.remove(n)
      } catch {
        // nothing more to do without a secret service
      }
    }
    return true
  }
  storage.setItem(KEY_REMEMBER, JSON.stringify({ u: username }))
  if (previous && previous.u !== username) {
    try {
      await creds.remove(previous.u)
    } catch {
      // ignored
    }
  }
  try {
    return await creds.store(username, password)
  } catch {
    return false
  }
}

/** What became of the remembered password after a password change. */
export type RememberedPasswordUpdate = 'updated' | 'notRemembered' | 'failed'

/**
 * After the cloud accepted a new password: when this user's account is the remembered one, the
 * protected storage gets the new password, so the next sign-in does not fail with the old one.
 * When it cannot be kept, the old one is removed rather than left to fail.
 */
export async function updateRememberedPassword(
  storage: KeyValueStorage,
  creds: CredentialStore,
  username: string,
  newPassword: string,
): Promise<RememberedPasswordUpdate> {
  const entry = readEntry(storage)
  if (!entry || !username || entry.u.trim() !== username.trim()) return 'notRemembered'
  // A password still in clear in page storage is the old one: it goes whatever happens next.
  if (entry.p !== undefined) storage.setItem(KEY_REMEMBER, JSON.stringify({ u: entry.u }))
  let stored = false
  try {
    stored = await creds.store(entry.u, newPassword)
  } catch {
    stored = false
  }
  if (stored) return 'updated'
  try {
    await creds.remove(entry.u)
  } catch {
    // nothing more to do without a secret service
  }
  return 'failed'
}
