import { defineStore } from 'pinia'
import { KEY_VP_PARAMS } from '../api/storageKeys'
import { cleanVpParams, defaultVpParams } from '../lib/process/params'

/** The processing parameters shared by the processing page and auto-convert. */
export const useVideoProcessStore = defineStore('videoProcess', {
  state: defaultVpParams,
  persist: { key: KEY_VP_PARAMS, clean: cleanVpParams },
})
