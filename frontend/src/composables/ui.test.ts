import { afterEach, describe, expect, it, vi } from 'vitest'
import { createToastCenter } from './useToast'
import { createConfirmDialog } from './useConfirm'

afterEach(() => vi.useRealTimers())

describe('toasts', () => {
  it('each toast goes after 3000 ms, with increasing ids and info by default', () => {
    vi.useFakeTimers()
    const c = createToastCenter()
    c.show('a')
    vi.advanceTimersByTime(1000)
    c.show('b', 'error')
    expect(c.toasts.map((t) => [t.id, t.message, t.type])).toEqual([[1, 'a', 'info'], [2, 'b', 'error']])
    vi.advanceTimersByTime(1999)
    expect(c.toasts).toHaveLength(2)
    vi.advanceTimersByTime(1)
    expect(c.toasts.map((t) => t.message)).toEqual(['b'])
    vi.advanceTimersByTime(1000)
    expect(c.toasts).toHaveLength(0)
  })
})

describe('confirmation dialog', () => {
  it.each([[true], [false]])('closes first, then reports %s', async (ok) => {
    const d = createConfirmDialog()
    const p = d.confirm({ title: '确认退出', content: '确定要退出当前账号吗？', danger: true })
    expect(d.state).toMatchObject({ open: true, okText: '确认', cancelText: '取消', width: '28rem', danger: true })
    let openWhenSettled: boolean | null = null
    const r = p.then((v) => ((openWhenSettled = d.state.open), v))
    d.answer(ok)
    await expect(r).resolves.toBe(ok)
    expect(openWhenSettled).toBe(false)
  })

  it('a new question answers an unanswered one with cancel and resets the options', async () => {
    const d = createConfirmDialog()
    const first = d.confirm({ title: 'a', content: '', okText: '好', danger: true })
    const second = d.confirm({ title: 'b', content: '' })
    await expect(first).resolves.toBe(false)
    expect(d.state).toMatchObject({ title: 'b', okText: '确认', danger: false })
    d.answer(true)
    await expect(second).resolves.toBe(true)
  })
})
