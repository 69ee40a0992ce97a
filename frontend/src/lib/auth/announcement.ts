import type { KeyValueStorage } from '../../api/storage'
import { KEY_ANNOUNCEMENT_PREFIX } from '../../api/storageKeys'
import type { Announcement } from '../../api/cloud'

const present = (v: unknown) => v !== undefined && v !== null && v !== ''

/** Whether to show a sign-in announcement to this user (ids compare as text, so 7 matches "7"). */
export function shouldShowAnnouncement(storage: KeyValueStorage, userId: unknown, ann: Announcement | null | undefined): boolean {
  if (!ann || !present(userId)) return false
  const dismissed = storage.getItem(KEY_ANNOUNCEMENT_PREFIX + String(userId))
  return dismissed !== String(ann.id)
}

/** Remembers "不再提示此公告" for this user when both ids exist. */
export function dismissAnnouncement(storage: KeyValueStorage, userId: unknown, ann: Announcement | null | undefined): void {
  if (!ann || !present(userId) || !present(ann.id)) return
  storage.setItem(KEY_ANNOUNCEMENT_PREFIX + String(userId), String(ann.id))
}
