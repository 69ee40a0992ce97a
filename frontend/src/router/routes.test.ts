import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createAppRoutes, guardTarget, KEEP_ALIVE_COMPONENTS, NAV_ENTRIES, visibleNavEntries } from './routes'

const Stub = { render: () => null }

function router(hasToken: boolean) {
  const r = createRouter({
    history: createMemoryHistory(),
    routes: createAppRoutes({ login: Stub, layout: Stub, page: () => Stub }),
  })
  r.beforeEach((to) => guardTarget(to, hasToken))
  return r
}

describe('routes', () => {
  it('side-bar order, labels and tags', () => {
    expect(NAV_ENTRIES.map((e) => [e.path, e.label])).toEqual([
      ['/home', '视频溯源'], ['/batch', '批量下载'], ['/process', '视频处理'], ['/recharge', '积分充值'],
      ['/points', '积分明细'], ['/traces', '溯源记录'], ['/service', '客服'], ['/settings', '设置'], ['/change-password', '修改密码'],
    ])
    expect(NAV_ENTRIES.find((e) => e.name === 'process')).toMatchObject({ tag: 'NEW', capability: 'videoProcess' })
    expect(NAV_ENTRIES.filter((e) => e.highlight).map((e) => e.name)).toEqual(['recharge'])
    expect(KEEP_ALIVE_COMPONENTS).toEqual(['HomeView', 'BatchView', 'TracesView'])
  })

  it('an entry with a capability is listed only when it is on', () => {
    expect(visibleNavEntries({ videoProcess: false }).map((e) => e.name)).not.toContain('process')
    expect(visibleNavEntries({ videoProcess: true })).toHaveLength(9)
  })

  it.each([
    ['/settings', false, '/login'],
    ['/home', false, '/login'],
    ['/', false, '/login'],
    ['/', true, '/login'],
    ['/login', false, '/login'],
    ['/settings', true, '/settings'],
    ['/change-password', true, '/change-password'],
  ])('opening %s (token: %s) lands on %s', async (path, token, landed) => {
    const r = router(token)
    await r.push(path)
    expect(r.currentRoute.value.path).toBe(landed)
  })

  it('there is no catch-all route', () => {
    expect(router(true).resolve('/nope').matched).toHaveLength(0)
  })
})
