import { cloud } from '../api'
import { pageStorage } from '../api/storage'
import { switchFilenameUser } from '../lib/filename'
import { createAuthService, type AuthService } from './authService'

let service: AuthService | null = null

/** The page-wide sign-in state. */
export function useAuth(): AuthService {
  service ??= createAuthService({ cloud, storage: pageStorage(), switchFilenameUser })
  return service
}
