/** Every key the pages keep in local storage. */
export const KEY_TOKEN = 'web_client_token'
export const KEY_USER = 'web_client_user'
export const KEY_REMEMBER = 'remember_account'
export const KEY_PROMO = 'promo_code'
export const KEY_ANNOUNCEMENT_PREFIX = 'announcement_dismissed_id_'
export const KEY_SAVE_PATH = 'dl_save_path'
export const KEY_DL_SETTINGS = 'dl_settings'
export const KEY_FILENAME_CONFIG = 'filename_config'
export const KEY_VP_PARAMS = 'vp_params'
export const KEY_UPDATE_SKIPPED = 'update_skipped_version'
/** Followed by the user id: the unfinished tasks of that user's last batch run. */
export const KEY_BATCH_JOURNAL_PREFIX = 'batch_journal_'
