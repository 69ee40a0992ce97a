// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import SingleDownloadDialog from './SingleDownloadDialog.vue'
import { singleDownload } from '../../composables/useSingleDownload'
import { idleSingleDownload } from '../../lib/download/singleDownload'

;(window as unknown as { __velmora: object }).__velmora = { token: 't'.repeat(64), shell: 'desktop' }

afterEach(() => {
  Object.assign(singleDownload, idleSingleDownload())
  document.body.innerHTML = ''
})

const saving = () => [...document.body.querySelectorAll('.modal-head')].filter((e) => e.textContent?.includes('正在保存')).length

describe('single download dialog', () => {
  it('shows on its own page only: a kept-alive page left behind leaves nothing over the next page', async () => {
    const onHome = ref(true)
    const Home = defineComponent({ name: 'Home', render: () => h('div', [h(SingleDownloadDialog)]) })
    const Other = defineComponent({ name: 'Other', render: () => h('div', 'other') })
    const wrapper = mount(defineComponent({ render: () => h(KeepAlive, null, [onHome.value ? h(Home) : h(Other)]) }), { attachTo: document.body })

    Object.assign(singleDownload, { active: true, filename: 'a.mp4', message: '下载中' })
    await nextTick()
    expect(saving()).toBe(1)

    onHome.value = false
    await nextTick()
    expect(saving()).toBe(0)

    onHome.value = true
    await nextTick()
    expect(saving()).toBe(1)
    wrapper.unmount()
  })
})
