import { createRouter, createWebHistory, type Router } from 'vue-router'
import { createAppRoutes, guardTarget } from './routes'
import { pageStorage } from '../api/storage'
import { KEY_TOKEN } from '../api/storageKeys'
import { platform } from '../composables/usePlatform'
import LoginView from '../views/login/LoginView.vue'
import AppLayout from '../components/layout/AppLayout.vue'

const pages: Record<string, () => Promise<unknown>> = {
  home: () => import('../views/home/HomeView.vue'),
  batch: () => import('../views/batch/BatchView.vue'),
  process: () => import('../views/process/ProcessView.vue'),
  recharge: () => import('../views/recharge/RechargeView.vue'),
  points: () => import('../views/points/PointsView.vue'),
  traces: () => import('../views/traces/TracesView.vue'),
  service: () => import('../views/service/ServiceView.vue'),
  settings: () => import('../views/settings/SettingsView.vue'),
  'change-password': () => import('../views/change-password/ChangePasswordView.vue'),
}

export function createAppRouter(): Router {
  const router = createRouter({
    history: createWebHistory('/'),
    routes: createAppRoutes(
      { login: LoginView, layout: AppLayout, page: (name) => pages[name] as never },
      platform.homeRedirect,
    ),
    scrollBehavior: () => ({ top: 0 }),
  })
  router.beforeEach((to) => guardTarget(to, !!pageStorage().getItem(KEY_TOKEN)))
  return router
}
