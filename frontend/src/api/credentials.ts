import type { CallLocal } from './local'

/**
 * The host's protected per-user password storage (the desktop host backs it with the system's
 * secret service). The page never keeps a password in its own storage.
 */
export interface CredentialStore {
  /** True when stored; false when the host has no secret service. */
  store(account: string, password: string): Promise<boolean>
  load(account: string): Promise<{ available: boolean; password: string }>
  remove(account: string): Promise<void>
}

export function createHostCredentialStore(callLocal: CallLocal): CredentialStore {
  return {
    store: async (account, password) => (await callLocal<boolean>('ShellSecretStore', { account, password })) === true,
    load: async (account) => {
      const d = await callLocal<{ available?: boolean; password?: string } | null>('ShellSecretLoad', { account })
      return { available: d?.available === true, password: typeof d?.password === 'string' ? d.password : '' }
    },
    remove: async (account) => {
      await callLocal('ShellSecretDelete', { account })
    },
  }
}
