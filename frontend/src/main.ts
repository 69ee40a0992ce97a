import './lib/startupQuery'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import './styles/theme.css'
import { createAppRouter } from './router'
import { createPersistPlugin } from './stores/persist'
import { pageStorage } from './api/storage'
import { KEY_TOKEN } from './api/storageKeys'
import { platform, setQueueCompletionHook, setSaveDirSource, setStartupCheck } from './composables/usePlatform'
import { autoConvertHooks as processHooks, videoRuntime } from './composables/useVideoProcess'
import { autoConvertHooks, setAutoConvertHooks } from './composables/useSingleDownload'
import { useSavePathStore } from './stores/savePath'
import { migrateVpParams } from './lib/process/params'

// The earlier stored form of the processing parameters is upgraded before anything reads it.
migrateVpParams(pageStorage(), (...a) => console.warn(...a))

document.body.classList.add('platform-exe')
// Signed out, the check is skipped: the cloud's refusal of it would clear a token that a sign-in
// made meanwhile stored, and sign the user straight out again.
setStartupCheck(() => (pageStorage().getItem(KEY_TOKEN) ? videoRuntime.startupUpgradeCheck() : undefined))
platform.init()

const pinia = createPinia()
pinia.use(createPersistPlugin(pageStorage()))
const app = createApp(App)
app.use(pinia)
app.use(createAppRouter())

const savePath = useSavePathStore(pinia)
setSaveDirSource(() => savePath.savePath)
setAutoConvertHooks(processHooks)
// Every batch queue converts its downloads; the single download keeps its own silent hook.
setQueueCompletionHook((task, notify) => autoConvertHooks().run(task, notify, { silentSuccess: false }))

app.mount('#app')
