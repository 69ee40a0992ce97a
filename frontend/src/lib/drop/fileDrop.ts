// Files dropped on the window: the host reads the drag (the page is given no file names) and
// sends the video paths it found as "shell:files-dropped"; the page only shows the drag and adds.

export const FILES_DROPPED_EVENT = 'shell:files-dropped'
export const NO_VIDEOS_DROPPED = '拖入的内容中没有视频文件'
export const DROP_HINT = '松开鼠标添加视频'

/** The paths of a "shell:files-dropped" payload: text entries only, anything malformed gives none. */
export function droppedPaths(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths
  if (!Array.isArray(paths)) return []
  return paths.filter((p): p is string => typeof p === 'string' && p !== '')
}

export interface DropTargetDeps {
  /** Adds the paths as chosen files. */
  add(paths: string[]): void
  toast(message: string, type: 'info'): void
}

/** What the page does with one drop answer from the host. */
export function applyDrop(payload: unknown, deps: DropTargetDeps): void {
  const paths = droppedPaths(payload)
  if (paths.length === 0) {
    deps.toast(NO_VIDEOS_DROPPED, 'info')
    return
  }
  deps.add(paths)
}

/**
 * Whether a drag is over the page. The browser sends enter and leave for every element the
 * pointer crosses, so only the outermost pair counts; a drop or a drag ending elsewhere clears it.
 */
export function createDragState() {
  let depth = 0
  return {
    enter(): boolean {
      depth++
      return true
    },
    leave(): boolean {
      depth = Math.max(0, depth - 1)
      return depth > 0
    },
    reset(): boolean {
      depth = 0
      return false
    },
  }
}

/**
 * Only drags of files count: dragging a text or a link inside the page shows nothing. A drag
 * from outside that tells the page no kind at all may still be files, which the host reads.
 */
export function isFileDrag(types: readonly string[] | null | undefined): boolean {
  if (!types) return false
  return types.length === 0 || types.includes('Files') || types.includes('text/uri-list')
}
