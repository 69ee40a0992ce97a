// The page-wide update prompt: one state and one flow over the real bridge and event stream.
import { reactive } from 'vue'
import { shellBridge, subscribeEvent } from '../../api'
import { pageStorage } from '../../api/storage'
import { platform } from '../../composables/usePlatform'
import { showToast } from '../../composables/useToast'
import { createUpdateFlow, initialUpdateState } from '../../lib/update'

export const updateState = reactive(initialUpdateState())

export const updateFlow = createUpdateFlow({
  state: updateState,
  bridge: shellBridge,
  getAppVersion: () => platform.getAppVersion(),
  subscribeEvent,
  toast: showToast,
  log: (...a) => console.warn(...a),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (h) => window.clearInterval(h as number),
  storage: pageStorage(),
})

/** Started by the root view once it is mounted, when this host can update itself. */
export function startUpdateCheck(): void {
  if (!platform.capabilities.autoUpdate) return
  void updateFlow.check()
}
