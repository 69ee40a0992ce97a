// The settings page's download fields. Storage is local, so the form shows the stored values the
// moment the page opens; whatever the page learns later (the user refresh, another writer of the
// key) may only reach the fields the user has not typed into.
import type { KeyValueStorage } from '../api/storage'
import { loadDownloadSettings, saveDownloadSettings, type DownloadSettings } from './downloadSettings'

export type DownloadSettingsField = keyof DownloadSettings
const FIELDS: readonly DownloadSettingsField[] = ['concurrency', 'chunks']

export interface DownloadSettingsForm {
  /** As shown: a number input gives text or a number, and an empty field is ''. */
  concurrency: number | string
  chunks: number | string
  /** Fields the user edited since the form was filled or saved. */
  touched: DownloadSettingsField[]
}

export function openDownloadSettingsForm(storage: KeyValueStorage): DownloadSettingsForm {
  return { ...loadDownloadSettings(storage), touched: [] }
}

export function touchField(form: DownloadSettingsForm, field: DownloadSettingsField): void {
  if (!form.touched.includes(field)) form.touched.push(field)
}

/** Shows the stored values again in the fields the user left alone. */
export function refillUntouched(form: DownloadSettingsForm, storage: KeyValueStorage): void {
  const stored = loadDownloadSettings(storage)
  for (const f of FIELDS) if (!form.touched.includes(f)) form[f] = stored[f]
}

/** "保存": stores what the fields show, cleaned, and shows the cleaned values. */
export function saveShown(form: DownloadSettingsForm, storage: KeyValueStorage): DownloadSettings {
  const clean = saveDownloadSettings(storage, { concurrency: form.concurrency, chunks: form.chunks })
  Object.assign(form, clean)
  form.touched.splice(0)
  return clean
}
