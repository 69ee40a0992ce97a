// Mounts one page behind a real router in memory, with empty stand-ins for
// the other routes the page may navigate to.
import { flushPromises, mount } from '@vue/test-utils'
import type { Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

export async function mountRoute(
  path: string,
  view: Component,
  { otherPaths = ['/login'], attach = false }: { otherPaths?: string[]; attach?: boolean } = {},
) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path, component: view },
      ...otherPaths.map((p) => ({ path: p, component: { render: () => null } })),
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(view, { global: { plugins: [router] }, ...(attach ? { attachTo: document.body } : {}) })
  await flushPromises()
  return { wrapper, router }
}
