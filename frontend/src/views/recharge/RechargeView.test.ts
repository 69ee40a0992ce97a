// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import RechargeView from './RechargeView.vue'
import { mountRoute } from '../../test/mountRoute'
import { envelope, json } from '../../test/harness'
import { signedInPageNetwork } from '../../test/pageNetwork'
import { useToast } from '../../composables/useToast'
import { useConfirm } from '../../composables/useConfirm'
import { waitFor } from '../../test/budget'

const page = signedInPageNetwork()
afterEach(() => {
  document.body.innerHTML = ''
})

const CONFIG = {
  pay_points_config: { points_per_yuan: 10, min_yuan: 10, max_yuan: 1000, quick_options: [10, 20, 50] },
  pay_plan_options: [
    { points_per_day: 100, price_fen_per30: 9900 },
    { points_per_day: 300, price_fen_per30: 19900 },
  ],
  pay_service_cs: { qrcode_image: '', description: '工作日 9:00-18:00\n<b>备注</b>' },
}

function open(user: object = { id: 1, username: 'u', total_points: 500 }, config: unknown = CONFIG) {
  page.net().on('GET', '/api/client/user/info', envelope(user))
  page.net().on('GET', '/api/client/pay/config', config instanceof Response ? config : envelope(config))
  return mountRoute('/recharge', RechargeView, { attach: true })
}

const text = (w: { text(): string }) => w.text().replace(/\s+/g, ' ').trim()

describe('recharge page', () => {
  it('the points panel: range, validation, points to get, quick buttons and the pay bar', async () => {
    const { wrapper } = await open()
    expect(wrapper.find('.block-title').text()).toBe('充值类型')
    expect(wrapper.findAll('.type').map((t) => [t.find('.type-name').text(), t.find('.type-note').text()])).toEqual([
      ['积分充值', '永久积分，不过期'],
      ['包月套餐', '日冲积分，每日到账'],
    ])
    expect(text(wrapper.find('.panel-points .block-title'))).toBe('积分充值永久积分')
    expect(wrapper.find('.range').text()).toBe('单次充值金额 ¥10 ~ ¥1000（约合 100 ~ 10000 积分）')
    const input = wrapper.find('.amount-input')
    expect(input.attributes('placeholder')).toBe('输入充值金额（元，正整数）')
    expect(wrapper.find('.due-value').text()).toBe('--')
    expect(wrapper.find('.due-note').text()).toBe('充值后积分无法提现，请按需充值')
    const pay = wrapper.find('.pay-btn')
    expect(pay.text()).toBe('立即支付')

    const cases: [string, string, string, string, boolean][] = [
      ['5', '充值金额不能低于单次下限 ¥10', '', '--', true],
      ['2.5', '请输入正整数金额（元）', '', '--', true],
      ['２０', '', '可得积分 200（1 元 = 10 积分）', '¥20.00', false],
      ['1001', '充值金额不能超出单次上限 ¥1000', '', '--', true],
    ]
    for (const [typed, error, gain, due, disabled] of cases) {
      await input.setValue(typed)
      expect(wrapper.find('.form-error').exists() ? wrapper.find('.form-error').text() : '', typed).toBe(error)
      expect(wrapper.find('.gain').exists() ? wrapper.find('.gain').text() : '', typed).toBe(gain)
      expect(wrapper.find('.due-value').text(), typed).toBe(due)
      expect(pay.attributes('disabled') !== undefined, typed).toBe(disabled)
    }
    // A typed full-width 20 highlights the ¥20 button; choosing ¥50 fills the input.
    await input.setValue('２０')
    expect(wrapper.findAll('.quick-btn.on').map((b) => b.text())).toEqual(['¥20'])
    await wrapper.findAll('.quick-btn')[2].trigger('click')
    expect((input.element as HTMLInputElement).value).toBe('50')
    expect(wrapper.findAll('.quick-btn.on').map((b) => b.text())).toEqual(['¥50'])
    expect(wrapper.findAll('.quick-btn').map((b) => b.text())).toEqual(['¥10', '¥20', '¥50'])
    // The contact card: no image, the description as text with its line break.
    expect(wrapper.find('.contact-placeholder').text()).toBe('客服二维码暂未配置')
    const desc = wrapper.find('.contact-desc')
    expect(desc.element.textContent).toBe('工作日 9:00-18:00\n<b>备注</b>')
    expect(desc.find('b').exists()).toBe(false)
    wrapper.unmount()
  })

  it('the plan panel: plans, periods, price and no warning without an active plan', async () => {
    const { wrapper } = await open()
    await wrapper.findAll('.type')[1].trigger('click')
    expect(text(wrapper.find('.panel-plan .block-title'))).toBe('包月套餐日冲积分 · 每日到账')
    expect(wrapper.findAll('.plan').map((p) => [p.find('.plan-daily').text(), p.find('.plan-price').text()])).toEqual([
      ['每日 100 积分', '¥99.00 / 30天'],
      ['每日 300 积分', '¥199.00 / 30天'],
    ])
    expect(text(wrapper.find('.periods'))).toBe('购买天数× 30 天（共 30 天）')
    expect(wrapper.find('.periods-input').attributes('placeholder')).toBe('1')
    expect(wrapper.find('.due-value').text()).toBe('¥99.00')
    await wrapper.find('.periods-input').setValue('3')
    expect(wrapper.find('.due-value').text()).toBe('¥297.00')
    await wrapper.findAll('.plan')[1].trigger('click')
    expect(wrapper.find('.due-value').text()).toBe('¥597.00')
    await wrapper.find('.periods-input').setValue('x')
    expect(text(wrapper.find('.periods'))).toBe('购买天数× 30 天（1 = 30天）')
    expect(wrapper.find('.due-value').text()).toBe('--')
    expect(wrapper.find('.overwrite').exists()).toBe(false)
    wrapper.unmount()
  })

  it('an active plan shows the warning and asks before paying; cancelling creates nothing', async () => {
    const { wrapper } = await open({ id: 2, total_points: 50, daily_points_quota: 100, daily_points_expire_at: '2999-01-02 03:04:05' })
    await wrapper.findAll('.type')[1].trigger('click')
    const warn = wrapper.find('.overwrite')
    const date = new Date(2999, 0, 2).toLocaleDateString('zh-CN')
    expect(text(warn)).toBe(
      `你当前有生效中的套餐（每日 100 积分，${date} 到期）。购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加，请确认后再支付。`,
    )
    expect(warn.find('strong').text()).toBe('购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加')
    await wrapper.find('.pay-btn').trigger('click')
    const { state, answer } = useConfirm()
    expect(state).toMatchObject({ open: true, title: '套餐覆盖确认', okText: '继续支付' })
    expect(state.content).toBe('你当前有未用完的包月套餐，购买新套餐将覆盖当前套餐的每日额度与到期时间（不叠加）。确认继续支付吗？')
    answer(false)
    await flushPromises()
    expect(page.net().requests.filter((r) => r.path.includes('hostingpay'))).toEqual([])
    wrapper.unmount()
  })

  it('an order opens the dialog with its QR, amount and number; the number copies through the host', async () => {
    const { wrapper } = await open()
    await wrapper.find('.amount-input').setValue('20')
    page.net().on('POST', '/api/client/hostingpay/create', envelope({ order_no: 'VM1', qr_code: 'http://127.0.0.1:1/pay/scan/VM1', amount_fen: 2000 }))
    await wrapper.find('.pay-btn').trigger('click')
    await waitFor(() => expect(document.querySelector('[role=dialog] img.qr-img')).not.toBeNull(), 5000)
    expect(JSON.parse(page.net().requests.find((r) => r.path === '/api/client/hostingpay/create')!.body!)).toEqual({ order_type: 'points', points: 200 })
    const dialog = document.querySelector('[role=dialog]') as HTMLElement
    expect(dialog.querySelector('.modal-title')!.textContent).toBe('扫码支付')
    expect(dialog.querySelector('.support')!.textContent!.replace(/\s+/g, '')).toBe('支持：微信扫码支付宝扫码')
    expect(dialog.querySelector('.amount')!.textContent).toBe('¥20.00')
    expect(dialog.querySelector('.order-no')!.textContent).toBe('VM1')
    expect(dialog.querySelector('.state')!.textContent).toBe('等待支付结果…')
    expect(dialog.querySelector('img.qr-img')!.getAttribute('src')).toMatch(/^data:image\/png;base64,/)
    // The order number copies through the host's clipboard.
    page.net().on('POST', '/local/ShellClipboardWrite', json({ ok: true, data: null }))
    ;(dialog.querySelector('.order-no') as HTMLButtonElement).click()
    await flushPromises()
    expect(page.net().requests.filter((r) => r.path === '/local/ShellClipboardWrite').map((r) => r.body)).toEqual(['{"text":"VM1"}'])
    expect(useToast().toasts.map((t) => [t.message, t.type])).toEqual([['订单号已复制', 'success']])
    wrapper.unmount()
  })

  it.each([
    ['a failing configuration toasts and ends loading', envelope(null, 500, '维护中'), '/recharge', '维护中'],
    ['an expired sign-in toasts and goes to /login', envelope(null, 401, ''), '/login', '登录已过期'],
  ])('%s', async (_name, reply, path, toast) => {
    const { wrapper, router } = await open(undefined, reply)
    expect(router.currentRoute.value.path).toBe(path)
    expect(useToast().toasts.map((t) => [t.message, t.type])).toEqual([[toast, 'error']])
    if (path === '/recharge') {
      expect(wrapper.find('.loading').exists()).toBe(false)
      expect(wrapper.find('.pay-btn').attributes('disabled')).toBeDefined()
    }
    wrapper.unmount()
  })

  it('a failing user refresh goes to /login without asking for the configuration', async () => {
    page.net().on('GET', '/api/client/user/info', envelope(null, 401, ''))
    const { wrapper, router } = await mountRoute('/recharge', RechargeView)
    expect(router.currentRoute.value.path).toBe('/login')
    expect(page.net().requests.map((r) => r.path)).toEqual(['/api/client/user/info'])
    wrapper.unmount()
  })

  it("the device's recent orders: pending ones are asked about once on opening, and one can be reopened", async () => {
    const stored = [
      { order_no: 'A1', order_type: 'points', amount_fen: 2000, qr_code: 'http://c/pay/scan/A1', created_at: new Date(2026, 0, 5, 9, 7).getTime(), status: 'pending' },
      { order_no: 'A2', order_type: 'plan', amount_fen: 9900, qr_code: 'http://c/pay/scan/A2', created_at: new Date(2026, 0, 4, 8, 0).getTime(), status: 'pending' },
      { order_no: 'A3', order_type: 'points', amount_fen: 1000, qr_code: 'http://c/pay/scan/A3', created_at: new Date(2026, 0, 3, 8, 0).getTime(), status: 'closed' },
    ]
    localStorage.setItem('pay_orders_1', JSON.stringify(stored))
    page.net().on('GET', '/api/client/hostingpay/status?order_no=A1', envelope({ status: 'paid' }))
    page.net().on('GET', '/api/client/hostingpay/status?order_no=A2', envelope({ status: 'pending' }))
    const { wrapper } = await open()
    await flushPromises()
    const rows = wrapper.findAll('.ro-table tbody tr').map((r) => r.findAll('td').map((c) => c.text()))
    expect(rows).toEqual([
      ['A1', '积分充值', '¥20.00', '2026-01-05 09:07', '已支付', ''],
      ['A2', '包月套餐', '¥99.00', '2026-01-04 08:00', '待支付', '继续支付'],
      ['A3', '积分充值', '¥10.00', '2026-01-03 08:00', '已关闭', ''],
    ])
    expect(wrapper.find('.ro-title').text()).toBe('最近订单（本机）')
    expect(JSON.parse(localStorage.getItem('pay_orders_1')!)[0].status).toBe('paid')
    await wrapper.find('.ro-act button').trigger('click')
    await waitFor(() => expect(document.querySelector('[role=dialog] img.qr-img')).not.toBeNull(), 5000)
    const dialog = document.querySelector('[role=dialog]') as HTMLElement
    expect(dialog.querySelector('.order-no')!.textContent).toBe('A2')
    expect(dialog.querySelector('.amount')!.textContent).toBe('¥99.00')
    expect(dialog.querySelector('img.qr-img')).not.toBeNull()
    wrapper.unmount()
  })
})
