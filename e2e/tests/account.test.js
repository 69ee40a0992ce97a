'use strict';
// Signing in and out, the expired-session path, the points page and the settings page.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { expectEventually } = require('../lib/wait');
const { DEMO, signIn, textOf, toastText, requestMark, requestsSince, freshCloud, assertToastsCoverNoControl, assertNoPageErrors } = require('../lib/ui');

const NAV = ['视频溯源', '批量下载', '视频处理', '积分充值', '积分明细', '溯源记录', '客服', '设置', '修改密码'];

describe('account pages', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack({ shell: (_cloud, dirs) => ({ pickDirectory: dirs.save }) });
  });
  after(async () => {
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
  });
  const storedToken = () => b.page.evaluate(() => localStorage.getItem('web_client_token'));

  afterEach(async (t) => {
    if (b) {
      if (t.passed === false) await screenshot(b.page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
      await b.close();
    }
  });

  it('signing in shows the side bar and the banner; signing out asks first and lands on /login', async () => {
    await stack.cloud.admin('POST', 'banner', { content: '端到端测试横幅：欢迎使用 Velmora', url: '/recharge' });
    const { page } = b;
    await signIn(page, stack);
    await toastText(page, '登录成功');

    const labels = async () => (await page.locator('.sidebar .nav-label').allInnerTexts()).map((s) => s.trim());
    await expectEventually(labels, NAV, 'the side bar');
    await expectEventually(() => textOf(page.locator('.sidebar .user-name')), 'demo', 'the user name');
    await expectEventually(() => textOf(page.locator('.sidebar .user-points')), '积分: 500', 'the points');
    await page.locator('.banner-text', { hasText: '端到端测试横幅：欢迎使用 Velmora' }).first().waitFor();

    const mark = await requestMark(stack.cloud);
    await page.getByRole('button', { name: '退出登录' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('确定要退出当前账号吗？').waitFor();
    await expectEventually(() => textOf(dialog.locator('.modal-title')), '确认退出', 'the dialog title');
    // Cancelling keeps the session.
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await expectEventually(() => page.url(), /\/home$/, 'the page after cancelling');

    await page.getByRole('button', { name: '退出登录' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '确认' }).click();
    await page.waitForURL(/\/login$/);
    await toastText(page, '已退出登录');
    await expectEventually(storedToken, null, 'the stored token');
    const logouts = async () => (await requestsSince(stack.cloud, mark, '/api/client/auth/logout')).length;
    await expectEventually(logouts, 1, 'sign-outs at the cloud');
    // Signed out, a deep link goes back to the sign-in page.
    await page.goto(stack.base + '/settings');
    await page.waitForURL(/\/login$/);
    assertNoPageErrors(b);
  });

  it("after signing out and in as another user the home page shows nothing of the last user's session", async () => {
    const second = { username: 'second01', password: 'second123', phone: '13912345678' };
    const registered = await stack.cloud.call('POST', '/api/client/auth/register', { body: second });
    assert.equal(registered.json.code, 200, JSON.stringify(registered.json));
    const { page } = b;
    await signIn(page, stack);
    await toastText(page, '登录成功');
    const input = page.getByPlaceholder('粘贴抖音视频分享地址…');
    // A burst of toasts (the scripted clipboard is empty) hides none of the home page's controls.
    for (let i = 0; i < 5; i++) await page.getByRole('button', { name: '粘贴', exact: true }).click();
    await page.locator('.toast', { hasText: '剪贴板为空' }).nth(1).waitFor();
    await assertToastsCoverNoControl(page);

    await input.fill(`${stack.cloud.base}/v.douyin.com/demoHD01/`);
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await page.locator('.status.success').waitFor();
    await page.locator('.recent .item').first().waitFor();
    await page.locator('.result .title').waitFor();

    const signOut = async () => {
      await page.getByRole('button', { name: '退出登录' }).click();
      await page.getByRole('dialog').getByRole('button', { name: '确认' }).click();
      await page.waitForURL(/\/login$/);
    };
    // In the same page, as a person would: a reload would empty everything by itself.
    const signInHere = async (who) => {
      await page.fill('#lg-user', who.username);
      await page.fill('#lg-pass', who.password);
      await page.getByRole('button', { name: '立即登录' }).click();
      await page.waitForURL(/\/home$/);
      await page.locator('.sidebar .user-name', { hasText: who.username }).waitFor();
    };
    const pageLoads = [];
    page.on('load', () => pageLoads.push(page.url()));
    const assertEmptyHome = async (who) => {
      await page.locator('.result .empty', { hasText: '请先进行溯源' }).waitFor();
      await expectEventually(() => input.inputValue(), '', `${who}: the link is gone`);
      await expectEventually(() => page.locator('.trace-btn').count(), 1, `${who}: one trace button`);
      await expectEventually(() => page.locator('.panel .status').count(), 0, `${who}: no status line`);
      await expectEventually(() => page.locator('.recent').count(), 0, `${who}: no session records`);
      await expectEventually(() => page.locator('.result .title').count(), 0, `${who}: no result card`);
    };

    await signOut();
    await signInHere(second);
    await assertEmptyHome(second.username);

    // The records belonged to the session, not to the user: the first user's are gone too.
    await signOut();
    await signInHere(DEMO);
    await assertEmptyHome('demo again');
    assert.deepEqual(pageLoads, [], 'the page was never reloaded');
    assertNoPageErrors(b);
  });

  it('a 401 from the cloud ends the session and lands on /login', async () => {
    const { page } = b;
    await signIn(page, stack);
    await stack.cloud.admin('POST', 'force', { path: '/api/client/point/records', code: 401, count: 1 });
    await page.locator('.sidebar .nav-item', { hasText: '积分明细' }).click();
    await page.waitForURL(/\/login$/);
    await toastText(page, '登录已过期');
    await expectEventually(storedToken, null, 'the stored token');

    // The same through the user-info call every page makes when it opens.
    await signIn(page, stack);
    await stack.cloud.admin('POST', 'force', { path: '/api/client/user/info', code: 401, count: 1 });
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/login$/);
    await expectEventually(storedToken, null, 'the stored token');
  });

  it('the points page pages through the records, 15 at a time', async () => {
    // Every balance change writes a point record: 20 adjustments on top of the seeded history.
    for (let i = 1; i <= 20; i++) await stack.cloud.admin('POST', 'points', { points: 500 + i });
    const token = await stack.cloud.login();
    const first = await stack.cloud.call('GET', '/api/client/point/records?page=1&page_size=15', { token });
    const total = first.json.data.total;
    assert.ok(total >= 20, `expected at least 20 records, got ${total}`);
    const pages = Math.ceil(total / 15);

    const { page } = b;
    await signIn(page, stack);
    await page.locator('.sidebar .nav-item', { hasText: '积分明细' }).click();
    await page.waitForURL(/\/points$/);
    const pager = page.locator('.pager .summary');
    await pager.filter({ hasText: `共 ${total} 条 · 每页 15 条 · 1 / ${pages} 页` }).waitFor();
    await page.locator('table.records tbody tr').nth(14).waitFor();
    await expectEventually(() => page.locator('table.records tbody tr').count(), 15, 'the rows of page 1');
    // Newest first: the last adjustment set the balance to 520; an increase shows green with "+".
    const firstRow = page.locator('table.records tbody tr').first();
    const cells = async () => (await firstRow.locator('td').allInnerTexts()).map((s) => s.trim());
    await expectEventually(
      cells,
      (c) => c[0] === '1' && c[1] === '+1' && c[3] === '520' && /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(c[4]),
      'the first row: number 1, +1, balance 520, a date',
    );
    await expectEventually(() => firstRow.locator('.amount.up').count(), 1, 'the increase shown as one');

    await page.locator('.pager .pg', { hasText: /^\s*2\s*$/ }).click();
    await pager.filter({ hasText: `2 / ${pages} 页` }).waitFor();
    await page.locator('table.records tbody tr td.col-index', { hasText: /^16$/ }).waitFor();
    await screenshot(page, 'points-page-2');
  });

  it('settings: download settings are cleaned, saved and read back; file-name fields reorder and the preview follows', async () => {
    const { page } = b;
    await signIn(page, stack);
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);

    // The save folder comes from the (scripted) folder dialog and is kept at once.
    await page.getByText('未设置（下载时会询问）').waitFor();
    await page.getByRole('button', { name: '选择目录' }).click();
    await page.getByText(stack.dirs.save, { exact: true }).waitFor();

    const inputs = page.locator('input[type=number]');
    await inputs.nth(0).fill('12');
    await inputs.nth(1).fill('2.6');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await toastText(page, '设置已保存');
    await expectEventually(() => inputs.nth(0).inputValue(), '10', 'the concurrency, cleaned');
    await expectEventually(() => inputs.nth(1).inputValue(), '3', 'the chunks, cleaned');
    const stored = async (key) => JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
    await expectEventually(() => stored('dl_settings'), { concurrency: 10, chunks: 3 }, 'the stored settings');

    // Unsaved edits are dropped by a reload; the saved values come back.
    await inputs.nth(0).fill('5');
    await page.reload();
    await page.locator('input[type=number]').nth(0).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('input[type=number]')[0]?.value === '10');
    await expectEventually(() => page.locator('input[type=number]').nth(1).inputValue(), '3', 'the chunks after the reload');
    await page.getByText(stack.dirs.save, { exact: true }).waitFor();

    const labels = () => page.locator('.rows .row-label').allInnerTexts();
    const preview = () => page.locator('.preview-name').innerText();
    await expectEventually(labels, ['[Original]', '视频id', '作者昵称', '分辨率', '宽高比', '标题'], 'the field rows');
    const before = await expectEventually(preview, /^\[Original\]_.+\.mp4$/, 'the preview');

    // The title row climbs to the top with its "上移" button: the preview now starts with the title.
    for (let i = 5; i > 0; i--) await page.locator('.rows .row').nth(i).getByTitle('上移').click();
    await expectEventually(labels, ['标题', '[Original]', '视频id', '作者昵称', '分辨率', '宽高比'], 'the field rows after "上移"');
    await expectEventually(preview, (p) => p !== before && /_\[Original\]\.mp4$/.test(p), 'the preview after "上移"');

    // Ticking the id adds it where its row stands.
    await page.locator('.rows .row').nth(2).locator('input[type=checkbox]').check();
    await expectEventually(preview, /_\[Original\]_7412345678901234567\.mp4$/, 'the preview with the id');

    // Drag the id row onto the first row.
    await page.locator('.rows .row').nth(2).dragTo(page.locator('.rows .row').nth(0));
    await expectEventually(labels, ['视频id', '标题', '[Original]', '作者昵称', '分辨率', '宽高比'], 'the field rows after the drag');
    const expected = await expectEventually(preview, /^7412345678901234567_.+_\[Original\]\.mp4$/, 'the preview after the drag');

    // Kept for this user across a reload.
    await page.reload();
    await page.locator('.preview-name').waitFor();
    await page.waitForFunction((name) => document.querySelector('.preview-name')?.textContent === name, expected);
    const order = async () => (await stored('filename_config_10001'))?.order;
    await expectEventually(order, ['aweme_id', 'title', 'original', 'nickname', 'resolution', 'aspect'], 'the stored field order');
    await screenshot(page, 'settings');
    assertNoPageErrors(b);
  });
});
