// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, reactive } from 'vue'
import UpdatePrompt from './UpdatePrompt.vue'
import { initialUpdateState, type UpdateState } from '../../lib/update'

afterEach(() => {
  document.body.innerHTML = ''
})

function show(over: Partial<UpdateState> = {}) {
  const state = reactive({
    ...initialUpdateState(),
    visible: true,
    currentVersion: '2.2.5',
    latestVersion: '9.0.0',
    downloadUrl: 'https://r.example/v',
    releaseNotes: '第一行\n<b>x</b>',
    ...over,
  })
  const flow = { install: vi.fn(), later: vi.fn(), skip: vi.fn(), quit: vi.fn() }
  const wrapper = mount(UpdatePrompt, { props: { state, flow }, attachTo: document.body })
  const q = (sel: string) => document.querySelector(sel) as HTMLElement | null
  const buttons = () => [...document.querySelectorAll('.modal-foot button')] as HTMLButtonElement[]
  return { state, flow, wrapper, q, buttons }
}

describe('update prompt', () => {
  it('shows the versions and the notes as text with their line breaks', async () => {
    const { q, buttons, wrapper } = show()
    expect(q('.update-title')!.textContent).toBe('发现新版本')
    expect(q('.update-lead')!.textContent).toBe('请更新后继续使用')
    expect([...document.querySelectorAll('.versions dt')].map((e) => e.textContent)).toEqual(['当前版本', '最新版本'])
    expect(q('.v-current')!.textContent).toBe('2.2.5')
    expect(q('.v-latest')!.textContent).toBe('9.0.0')
    const notes = q('.notes')!
    expect(notes.textContent).toBe('第一行\n<b>x</b>')
    expect(notes.querySelector('b')).toBeNull()
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['跳过此版本', '暂不更新', '立即更新'])
    expect(q('[aria-label=关闭]')).toBeNull()
    expect(q('.progress')).toBeNull()
    wrapper.unmount()
  })

  it('neither Escape nor a click outside closes it; the buttons call the flow', async () => {
    const { q, buttons, flow, wrapper } = show()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    q('.modal-mask')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await nextTick()
    expect(wrapper.emitted()).toEqual({})
    expect(q('[role=dialog]')).not.toBeNull()
    for (const b of buttons()) b.click()
    expect(flow.skip).toHaveBeenCalledTimes(1)
    expect(flow.later).toHaveBeenCalledTimes(1)
    expect(flow.install).toHaveBeenCalledTimes(1)
    expect(flow.quit).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('a forced update offers only "退出软件" besides installing', async () => {
    const { buttons, flow, wrapper } = show({ forceUpdate: true })
    expect(buttons().map((b) => b.textContent!.trim())).toEqual(['退出软件', '立即更新'])
    buttons()[0].click()
    expect(flow.quit).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it.each([
    [0, '0%'],
    [7.5, '8%'],
    [91.99, '92%'],
    [100, '100%'],
  ])('while updating at %d the bar reads %s and both buttons wait', async (progress, text) => {
    const { q, buttons, wrapper } = show({ updating: true, progress })
    expect(q('.pct')!.textContent).toBe(text)
    expect(buttons().map((b) => [b.textContent!.trim(), b.disabled])).toEqual([
      ['跳过此版本', true],
      ['暂不更新', true],
      ['更新中...', true],
    ])
    wrapper.unmount()
  })

  it('hidden state shows nothing', async () => {
    const { q, wrapper } = show({ visible: false })
    expect(q('[role=dialog]')).toBeNull()
    wrapper.unmount()
  })
})
