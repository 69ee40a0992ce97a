'use strict';
// Buying points and monthly plans: the order, its QR code read back from the screen, polling until
// the cloud settles it, the plan overwrite warning, and a closed order.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { decodeQrPng } = require('../lib/qr');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');
const { DEMO, signIn, textOf, requestMark, requestsSince, freshCloud, assertNoPageErrors } = require('../lib/ui');

const PLAN_USER = { username: 'planuser', password: DEMO.password };
const STATUS_PATH = '/api/client/hostingpay/status';
const CREATE_PATH = '/api/client/hostingpay/create';
// The cloud settles the order this long after it was made: time enough to read the QR code off the
// screen first, on a loaded machine too.
const PAY_DELAY_MS = budget(10000);
// Generous: the paid view after the delay above, and a settled order's view.
const SETTLED_MS = budget(45000);
// The page asks every 3 s; a floor on the gap between two asks, never stretched.
const MIN_ASK_GAP_MS = 2400;
// Longer than one asking period, to see that the asking stopped.
const NO_ASKS_MS = budget(3500);

async function openRecharge(page, stack, who = DEMO) {
  await signIn(page, stack, who);
  await page.locator('.sidebar .nav-label', { hasText: '积分充值' }).click();
  await page.waitForURL(/\/recharge$/);
  await page.locator('.pay-bar').waitFor();
}

async function statusAsks(cloud, since) {
  return (await requestsSince(cloud, since, STATUS_PATH)).map((r) => Date.parse(r.time));
}

describe('recharge', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
  });
  afterEach(async (t) => {
    if (b) {
      if (t.passed === false) await screenshot(b.page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
      await b.close();
    }
  });

  it('a plan bought by demo: the QR on screen reads as the order address, polling ends in the paid view with the new balance', async () => {
    await stack.cloud.admin('POST', 'pay/delay', { ms: PAY_DELAY_MS });
    const { page } = b;
    await openRecharge(page, stack);
    await expectEventually(() => textOf(page.locator('.range')), '单次充值金额 ¥1 ~ ¥1000（约合 10 ~ 10000 积分）', 'the range line');
    await page.getByPlaceholder('输入充值金额（元，正整数）').fill('２０');
    await page.locator('.gain', { hasText: '可得积分 200（1 元 = 10 积分）' }).waitFor();
    const due = () => textOf(page.locator('.due-value'));
    await expectEventually(due, '¥20.00', 'the amount due');
    await screenshot(page, 'recharge-points.png');

    await page.locator('.type', { hasText: '包月套餐' }).click();
    await page.locator('.plan').first().click();
    await expectEventually(due, '¥99.00', 'the amount due for the plan');
    await expectEventually(() => page.locator('.overwrite').count(), 0, 'demo has no plan to overwrite');
    await screenshot(page, 'recharge-plan.png');

    const mark = await requestMark(stack.cloud);
    await page.getByRole('button', { name: '立即支付' }).click();
    const dialog = page.getByRole('dialog');
    const img = dialog.locator('.pay-qr img.qr-img');
    await img.waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('.pay-qr img.qr-img');
      return el && el.complete && el.naturalWidth > 0;
    });
    await expectEventually(() => img.evaluate((el) => el.naturalWidth), 416, 'the width of the QR picture');
    const orderNo = await expectEventually(() => textOf(dialog.locator('.order-no')), (t) => t.length > 0, 'the order number');
    await expectEventually(() => textOf(dialog.locator('.modal-title')), '扫码支付', 'the dialog title');
    await expectEventually(() => textOf(dialog.locator('.amount')), '¥99.00', 'the amount in the dialog');
    await dialog.getByText('等待支付结果…').waitFor();

    const qrShot = await img.screenshot();
    await screenshot(page, 'recharge-qr.png');
    const decoded = decodeQrPng(qrShot);
    assert.equal(decoded, `${stack.cloud.base}/pay/scan/${orderNo}`);
    const creates = await requestsSince(stack.cloud, mark, CREATE_PATH);
    assert.equal(creates.length, 1);
    assert.deepEqual(creates[0].body, { order_type: 'plan', plan_index: 0, days: 1 });

    await dialog.getByText('支付成功').waitFor({ timeout: SETTLED_MS });
    await expectEventually(() => textOf(dialog.locator('.paid-text')), '积分已到账，当前余额 600', 'the paid view');
    await page.locator('.sidebar .user-points', { hasText: '积分: 600' }).waitFor();
    await screenshot(page, 'recharge-paid.png');

    const asks = await statusAsks(stack.cloud, mark);
    assert.ok(asks.length >= 2, `asked ${asks.length} times`);
    for (let i = 1; i < asks.length; i++) assert.ok(asks[i] - asks[i - 1] >= MIN_ASK_GAP_MS, `asks ${i - 1} and ${i} only ${asks[i] - asks[i - 1]} ms apart`);

    await dialog.getByRole('button', { name: '确认' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const afterClose = await requestMark(stack.cloud);
    await holdsFor(() => statusAsks(stack.cloud, afterClose), [], 'asks after the dialog closed', NO_ASKS_MS);
    // The device's order list has it, paid.
    const row = page.locator('.recent-orders tbody tr', { hasText: orderNo });
    const cells = async () => (await row.locator('td').allInnerTexts()).map((s) => s.trim()).slice(1, 3);
    await expectEventually(cells, ['包月套餐', '¥99.00'], 'the order in the list');
    await expectEventually(() => textOf(row.locator('.ro-status')), '已支付', 'the order status in the list');
    assertNoPageErrors(b);
  });

  it('planuser sees the overwrite warning and is asked first; cancelling orders nothing, confirming does', async () => {
    await stack.cloud.admin('POST', 'pay/delay', { ms: 600000 });
    const { page } = b;
    await openRecharge(page, stack, PLAN_USER);
    await page.locator('.type', { hasText: '包月套餐' }).click();
    const warning = page.locator('.overwrite');
    await warning.waitFor();
    await expectEventually(
      () => textOf(warning),
      /^你当前有生效中的套餐（每日 100 积分(，\d{4}\/\d{1,2}\/\d{1,2} 到期)?）。购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加，请确认后再支付。$/,
      'the overwrite warning',
    );
    await expectEventually(() => textOf(warning.locator('strong')), '购买新套餐将直接覆盖当前套餐的每日额度与到期时间，未用完部分不会叠加', 'the warning in bold');
    await screenshot(page, 'recharge-plan-warning.png');

    const mark = await requestMark(stack.cloud);
    await page.getByRole('button', { name: '立即支付' }).click();
    let confirm = page.getByRole('dialog').filter({ hasText: '套餐覆盖确认' });
    await confirm.getByText('你当前有未用完的包月套餐，购买新套餐将覆盖当前套餐的每日额度与到期时间（不叠加）。确认继续支付吗？').waitFor();
    await confirm.getByRole('button', { name: '取消' }).click();
    await confirm.waitFor({ state: 'hidden' });
    assert.deepEqual(await requestsSince(stack.cloud, mark, CREATE_PATH), []);

    await page.getByRole('button', { name: '立即支付' }).click();
    confirm = page.getByRole('dialog').filter({ hasText: '套餐覆盖确认' });
    await confirm.getByRole('button', { name: '继续支付' }).click();
    await page.getByRole('dialog').filter({ hasText: '扫码支付' }).locator('.pay-qr img.qr-img').waitFor();
    const creates = await requestsSince(stack.cloud, mark, CREATE_PATH);
    assert.deepEqual(creates.map((r) => r.body), [{ order_type: 'plan', plan_index: 0, days: 1 }]);
    assertNoPageErrors(b);
  });

  it('a points order closed by the cloud shows the failure and polling stops', async () => {
    await stack.cloud.admin('POST', 'pay/delay', { ms: 600000 });
    const { page } = b;
    await openRecharge(page, stack);
    await page.locator('.quick-btn', { hasText: '¥30' }).click();
    await expectEventually(() => page.getByPlaceholder('输入充值金额（元，正整数）').inputValue(), '30', 'the amount after "¥30"');
    const mark = await requestMark(stack.cloud);
    await page.getByRole('button', { name: '立即支付' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('.pay-qr img.qr-img').waitFor();
    const orderNo = await expectEventually(() => textOf(dialog.locator('.order-no')), (t) => t.length > 0, 'the order number');
    const creates = await requestsSince(stack.cloud, mark, CREATE_PATH);
    assert.deepEqual(creates.map((r) => r.body), [{ order_type: 'points', points: 300 }]);
    // Let one pending ask pass first, then close the order.
    await until(async () => (await statusAsks(stack.cloud, mark)).length > 0, 'a status ask', SETTLED_MS);
    await stack.cloud.admin('POST', 'pay', { order_no: orderNo, status: 'closed' });
    await dialog.getByText('订单已关闭或支付失败，请重新下单').waitFor({ timeout: SETTLED_MS });
    await expectEventually(() => dialog.getByText('等待支付结果…').count(), 0, 'the waiting line once closed');
    await screenshot(page, 'recharge-closed.png');
    const settled = await requestMark(stack.cloud);
    await holdsFor(() => statusAsks(stack.cloud, settled), [], 'asks after the order closed', NO_ASKS_MS);
    // The balance is unchanged.
    await expectEventually(() => textOf(page.locator('.sidebar .user-points')), '积分: 500', 'the points');
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const row = page.locator('.recent-orders tbody tr', { hasText: orderNo });
    await expectEventually(() => textOf(row.locator('.ro-status')), '已关闭', 'the order status in the list');
    await expectEventually(() => row.getByRole('button', { name: '继续支付' }).count(), 0, 'no "继续支付" for a closed order');
    assertNoPageErrors(b);
  });
});
