import { onActivated, onDeactivated, onMounted, onUnmounted, ref } from 'vue'
import { subscribeEvent } from '../api'
import { injectedHost } from '../api/hostContext'
import { showToast } from './useToast'
import { applyDrop, createDragState, FILES_DROPPED_EVENT, isFileDrag } from '../lib/drop/fileDrop'

/**
 * Files dropped on the window go to `add` while the calling page is on screen (a kept-alive
 * page out of sight takes none); `dragging` is true while files are dragged over it.
 */
export function useFileDrop(add: (paths: string[]) => void) {
  const dragging = ref(false)
  const drag = createDragState()
  let off: (() => void) | null = null

  const onEnter = (e: DragEvent) => {
    if (!isFileDrag(e.dataTransfer ? [...e.dataTransfer.types] : null)) return
    e.preventDefault()
    dragging.value = drag.enter()
  }
  // Without this the drop is the browser's: it would open the file in place of the page.
  const onOver = (e: DragEvent) => {
    if (isFileDrag(e.dataTransfer ? [...e.dataTransfer.types] : null)) e.preventDefault()
  }
  const onLeave = () => {
    dragging.value = drag.leave()
  }
  const onDrop = (e: DragEvent) => {
    e.preventDefault()
    dragging.value = drag.reset()
  }

  function attach() {
    if (off) return
    window.addEventListener('dragenter', onEnter)
    window.addEventListener('dragover', onOver)
    window.addEventListener('dragleave', onLeave)
    window.addEventListener('drop', onDrop)
    // Without the host's globals there is no event stream, and nothing to drop from.
    const unsubscribe = injectedHost() === undefined ? () => {} : subscribeEvent(FILES_DROPPED_EVENT, (payload) => {
      dragging.value = drag.reset()
      applyDrop(payload, { add, toast: showToast })
    })
    off = () => {
      unsubscribe()
      window.removeEventListener('dragenter', onEnter)
      window.removeEventListener('dragover', onOver)
      window.removeEventListener('dragleave', onLeave)
      window.removeEventListener('drop', onDrop)
    }
  }
  function detach() {
    off?.()
    off = null
    dragging.value = drag.reset()
  }

  onMounted(attach)
  onActivated(attach)
  onDeactivated(detach)
  onUnmounted(detach)
  return { dragging }
}
