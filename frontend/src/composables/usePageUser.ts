import { onActivated, onMounted } from 'vue'
import { useRouter } from 'vue-router'
import { useAuth } from './useAuth'

/**
 * Signed-in pages refresh the user when first shown and go to /login when that fails. Kept-alive
 * pages may also refresh on every return, where failures are only logged.
 */
export function usePageUser(opts: { refreshOnReturn?: boolean } = {}) {
  const auth = useAuth()
  const router = useRouter()
  let firstShown = false
  onMounted(() => {
    firstShown = true
    auth.refreshUser().catch(() => void router.replace('/login'))
  })
  if (opts.refreshOnReturn) {
    onActivated(() => {
      if (!firstShown) return
      auth.refreshUser().catch((err) => console.warn('[user] 刷新用户信息失败', err))
    })
  }
  return auth
}
