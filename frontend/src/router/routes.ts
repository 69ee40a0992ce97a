import type { RouteRecordRaw, RouteComponent } from 'vue-router'
import type { Capability } from '../lib/platform/createPlatform'

export type NavIcon = 'search' | 'download-multiple' | 'process' | 'coin' | 'coins' | 'clock' | 'service' | 'gear' | 'key'

export interface NavEntry {
  path: string
  name: string
  label: string
  icon: NavIcon
  /** Page component name, for kept-alive pages. */
  component: string
  keepAlive?: boolean
  capability?: Capability
  tag?: string
  /** Always red with a breathing highlight (the recharge entry). */
  highlight?: boolean
  /** Sign-out from this page goes to /login without the "已退出登录" toast. */
  quietSignOut?: boolean
}

/** The signed-in pages, in side-bar order. */
export const NAV_ENTRIES: readonly NavEntry[] = [
  { path: '/home', name: 'home', label: '视频溯源', icon: 'search', component: 'HomeView', keepAlive: true },
  { path: '/batch', name: 'batch', label: '批量下载', icon: 'download-multiple', component: 'BatchView', keepAlive: true },
  { path: '/process', name: 'process', label: '视频处理', icon: 'process', component: 'ProcessView', capability: 'videoProcess', tag: 'NEW' },
  { path: '/recharge', name: 'recharge', label: '积分充值', icon: 'coin', component: 'RechargeView', highlight: true },
  { path: '/points', name: 'points', label: '积分明细', icon: 'coins', component: 'PointsView' },
  { path: '/traces', name: 'traces', label: '溯源记录', icon: 'clock', component: 'TracesView', keepAlive: true },
  { path: '/service', name: 'service', label: '客服', icon: 'service', component: 'ServiceView', quietSignOut: true },
  { path: '/settings', name: 'settings', label: '设置', icon: 'gear', component: 'SettingsView' },
  { path: '/change-password', name: 'change-password', label: '修改密码', icon: 'key', component: 'ChangePasswordView' },
]

export const KEEP_ALIVE_COMPONENTS: readonly string[] = NAV_ENTRIES.filter((e) => e.keepAlive).map((e) => e.component)

/** Entries listed in the side bar for the given capabilities. */
export function visibleNavEntries(capabilities: Partial<Record<Capability, boolean>>): NavEntry[] {
  return NAV_ENTRIES.filter((e) => !e.capability || capabilities[e.capability] === true)
}

export interface RouteComponents {
  login: RouteComponent
  layout: RouteComponent
  page: (name: string) => RouteComponent | (() => Promise<RouteComponent>)
}

/** The route table: /login (public), / → homeRedirect, and every signed-in page inside the layout. */
export function createAppRoutes(c: RouteComponents, homeRedirect = '/login'): RouteRecordRaw[] {
  return [
    { path: '/login', name: 'login', component: c.login, meta: { public: true } },
    { path: '/', redirect: homeRedirect },
    {
      path: '/',
      component: c.layout,
      children: NAV_ENTRIES.map((e) => ({
        path: e.path.slice(1),
        name: e.name,
        component: c.page(e.name),
        meta: { title: e.label, nav: e },
      })),
    },
  ]
}

/** Guard: a page that is not public while no sign-in token is stored goes to /login. */
export function guardTarget(to: { meta: { public?: unknown } }, hasToken: boolean): true | string {
  if (to.meta.public === true || hasToken) return true
  return '/login'
}
