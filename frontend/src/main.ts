import './lib/startupQuery'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import './styles/theme.css'
import { createAppRouter } from './router'
import { createPersistPlugin } from './stores/persist'
import { pageStorage } from './api/storage'
import { platform, setQueueCompletionHook, setSaveDirSource, setStartupCheck } from './composables/usePlatform'
import { autoConvertHooks as processHooks, videoRuntime } from './composables/useVideoProcess'
import { autoConvertHooks, setAutoConvertHooks } from './composables/useSingleDownload'
import { useSavePathStore } from './stores/savePath'
import { migrateVpParams } from './lib/process/params'

// The earlier stored form of the processing parameters is upgraded before anything reads it.
migrateVpParams(pageStorage(), (...a) => console.warn(...a))

document.body.classList.add('platform-exe')
setStartupCheck(() => videoRuntime.startupUpgradeCheck())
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
