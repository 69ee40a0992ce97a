// The home page's state lives for the life of the page, across visits to the route.
import { reactive } from 'vue'
import { cloud } from '../../api'
import { useAuth } from '../../composables/useAuth'
import { showToast } from '../../composables/useToast'
import { buildFilename } from '../../lib/filename'
import { pointsOf } from '../../lib/points'
import { autoConvertHooks, convertStatus, downloadVideo, enrichTrace } from '../../composables/useSingleDownload'
import { createHomeFlow, initialHomeState } from '../../lib/trace/homeFlow'

export const homeState = reactive(initialHomeState())

let goLogin: () => void = () => {}
/** The page registers its router's way to the sign-in page. */
export function setHomeNavigation(toLogin: () => void): void {
  goLogin = toLogin
}

export const homeFlow = createHomeFlow({
  state: homeState,
  trace: (text) => cloud.trace(text),
  enrich: enrichTrace,
  currentPoints: () => pointsOf(useAuth().user.value),
  setPoints: (n) => {
    useAuth().user.value.total_points = n
  },
  userInfo: () => cloud.userInfo(),
  goLogin: () => goLogin(),
  buildFilename: (input) => buildFilename(input),
  downloadVideo,
  toast: showToast,
  autoConvert: {
    enabled: () => autoConvertHooks().enabled(),
    ensureRuntime: () => autoConvertHooks().ensureRuntime(),
    run: (t, n, o) => autoConvertHooks().run(t, n, o),
    cancel: (id) => autoConvertHooks().cancel(id),
  },
  convertStatus,
  log: (...a) => console.warn(...a),
})
