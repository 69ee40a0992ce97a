import { defineStore } from 'pinia'
import { KEY_SAVE_PATH } from '../api/storageKeys'

/** The folder downloads go to; empty until the user picks one. */
export const useSavePathStore = defineStore('savePath', {
  state: () => ({ savePath: '' }),
  actions: {
    setSavePath(path: string) {
      if (!path) return
      this.savePath = path
    },
  },
  persist: { key: KEY_SAVE_PATH },
})
