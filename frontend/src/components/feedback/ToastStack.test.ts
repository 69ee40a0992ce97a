// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ToastStack from './ToastStack.vue'
import { useToast } from '../../composables/useToast'

afterEach(() => {
  useToast().toasts.splice(0)
})

describe('toast stack', () => {
  it('shows the newest three; an older one shows again once a newer one is dismissed', async () => {
    const { show, toasts, dismiss } = useToast()
    const wrapper = mount(ToastStack)
    for (const m of ['一', '二', '三', '四', '五']) show(m, m === '五' ? 'error' : 'info')
    await wrapper.vm.$nextTick()
    const shown = () => wrapper.findAll('.toast').map((t) => [t.text(), t.classes().includes('error')])
    expect(shown()).toEqual([['三', false], ['四', false], ['五', true]])
    dismiss(toasts[toasts.length - 1].id)
    await wrapper.vm.$nextTick()
    expect(shown().map(([m]) => m)).toEqual(['二', '三', '四'])
    wrapper.unmount()
  })
})
