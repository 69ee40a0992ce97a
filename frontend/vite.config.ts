import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { parseTimeScale } from './src/test/timeScale'

// `npm run dev` against a running desktop host: VELMORA_DEV_HOST=http://127.0.0.1:48923 npm run dev
// Local methods still need the host's token in window.__velmora; without it they answer 401.
const devHost = process.env.VELMORA_DEV_HOST
// Test time limits stretch by VELMORA_TEST_TIME_SCALE; the tests read the same factor (src/test/budget.ts).
const timeScale = parseTimeScale(process.env.VELMORA_TEST_TIME_SCALE)

export default defineConfig({
  plugins: [vue()],
  base: '/',
  server: devHost
    ? { proxy: Object.fromEntries(['/api', '/uploads', '/local'].map((p) => [p, { target: devHost, changeOrigin: false }])) }
    : undefined,
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // Generous: a test's own waits end well inside these, even on a loaded machine.
    testTimeout: 15_000 * timeScale,
    hookTimeout: 20_000 * timeScale,
    env: { VELMORA_TEST_TIME_SCALE: String(timeScale) },
  },
})
