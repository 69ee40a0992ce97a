export interface SavePathDeps {
  getSavePath(): string
  setSavePath(path: string): void
  openDirectoryDialog(): Promise<string>
  log?(...args: unknown[]): void
}

/** The save folder; asks for one when none is set. Empty when the user cancels the dialog. */
export function createEnsureSavePath(deps: SavePathDeps): () => Promise<string> {
  return async () => {
    const current = deps.getSavePath()
    if (current) return current
    try {
      const chosen = await deps.openDirectoryDialog()
      if (!chosen) return ''
      deps.setSavePath(chosen)
      return chosen
    } catch (err) {
      deps.log?.('[savePath] 选择保存目录失败', err)
      return ''
    }
  }
}
