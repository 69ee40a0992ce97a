// The home page's state lives for the life of the page, across visits to the route.
import { reactive } from 'vue'
import { cloud } from '../../api'
import { useAuth } from '../../composables/useAuth'
import { showToast } from '../../composables/useToast'
import { buildFilename } from '../../lib/filename'
import { pointsOf } from '../../lib/points'
import { autoConvertHooks, convertStatus, downloadVideo, enrichTrace, singleDownload } from '../../composables/useSingleDownload'
import { idleConvertStatus } from '../../lib/download'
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

// The next user (or the same one, signed in again) starts with an empty home page. The
// auto-convert card of a finished conversion goes too; one still under way keeps its card.
useAuth().onSessionEnd(() => {
  homeFlow.reset()
  if (!singleDownload.active && convertStatus.status !== 'waiting' && convertStatus.status !== 'processing') {
    Object.assign(convertStatus, idleConvertStatus())
  }
})
