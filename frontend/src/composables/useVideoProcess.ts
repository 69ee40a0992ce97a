// The page-wide toolchain state, its one dialog, and the parameter panels on screen.
import { computed, reactive, ref } from 'vue'
import { cloud } from '../api'
import { createVideoRuntime, initialRuntimePrompt, initialRuntimeState } from '../lib/process/runtime'
import { platform } from './usePlatform'
import { showToast } from './useToast'

export const videoRuntime = createVideoRuntime({
  state: reactive(initialRuntimeState()),
  prompt: reactive(initialRuntimePrompt()),
  ops: platform,
  ffmpegRuntime: () => cloud.ffmpegRuntime(),
  toast: showToast,
  log: (...a) => console.warn(...a),
})

export const ensureVideoRuntime = videoRuntime.ensureVideoRuntime

// The dialog belongs to the parameter panels: it shows only while one is on screen. A kept-alive
// page that is hidden deactivates its panel, so it does not count.
const panelsOnScreen = ref(0)
export const anyPanelOnScreen = computed(() => panelsOnScreen.value > 0)

/** A mounted or re-activated panel; call the returned function when it leaves the screen. */
export function registerPanel(): () => void {
  panelsOnScreen.value++
  let done = false
  return () => {
    if (done) return
    done = true
    panelsOnScreen.value--
  }
}
