// Page-wide file naming, bound to local storage and the current user.
import { pageStorage } from '../../api/storage'
import { createFilenameConfigStore, type FilenameConfig } from './config'
import { buildFilenameWith, type FilenameInput } from './build'
import { syncToCompanions } from './companions'

export * from './config'
export { sanitizeSegment } from './sanitize'
export { truncateUtf8, utf8Length } from './utf8'
export { buildFilenameWith, type FilenameInput } from './build'

const store = createFilenameConfigStore(pageStorage(), syncToCompanions)

export const switchFilenameUser = (id: unknown) => store.switchUser(id)
export const loadFilenameConfig = () => store.load()
export const saveFilenameConfig = (config: FilenameConfig) => store.save(config)

export function buildFilename(input: FilenameInput & { config?: FilenameConfig }): string {
  return buildFilenameWith(input, input.config ?? store.load())
}
