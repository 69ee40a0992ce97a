'use strict';
// What a signed-in session leaves behind: the remembered password after a password change, the
// settings form while the user refresh is out, and a batch run whose sign-in expires.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { downloadPagesSuite } = require('../lib/suite');
const { DEMO_ID, RUN_MS, openBatch, startBatch, waitSettled } = require('../lib/batchPage');
const { DEMO, signIn, toastText, requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');

const JOURNAL_KEY = `batch_journal_${DEMO_ID}`;

describe('account session', () => {
  const s = downloadPagesSuite();

  const signOut = async (page) => {
    await page.getByRole('button', { name: '退出登录' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '确认' }).click();
    await page.waitForURL(/\/login$/);
  };

  /** On the sign-in page already shown, as a person would: no reload. */
  const submitSignIn = async (page) => {
    await page.getByRole('button', { name: '立即登录' }).click();
    await page.waitForURL(/\/home$/);
    await page.locator('.sidebar .user-name', { hasText: DEMO.username }).waitFor();
  };

  it('after 修改密码 the remembered password is the new one, and the next sign-in works with it', async () => {
    const { page } = s.b;
    await page.goto(s.stack.base + '/login');
    await page.fill('#lg-user', DEMO.username);
    await page.fill('#lg-pass', DEMO.password);
    await page.getByLabel('记住账号密码').check();
    await submitSignIn(page);

    await page.locator('.sidebar .nav-item', { hasText: '修改密码' }).click();
    await page.waitForURL(/\/change-password$/);
    const fresh = 'changed456';
    await page.fill('#pw-old', DEMO.password);
    await page.fill('#pw-new', fresh);
    await page.fill('#pw-confirm', fresh);
    await page.getByRole('button', { name: '确认修改' }).click();
    await toastText(page, '密码修改成功');

    await signOut(page);
    // The form is filled from the secret store as it opens.
    await page.waitForFunction((pw) => document.querySelector('#lg-pass')?.value === pw, fresh);
    assert.equal(await page.inputValue('#lg-user'), DEMO.username);
    assert.equal(await page.getByLabel('记住账号密码').isChecked(), true);
    await submitSignIn(page);
    assertNoPageErrors(s.b);
  });

  it('settings: a value typed while the user refresh is held survives its return and is what 保存 stores', async () => {
    const { page } = s.b;
    await signIn(page, s.stack);
    await page.evaluate(() => localStorage.setItem('dl_settings', JSON.stringify({ concurrency: 10, chunks: 8 })));

    // Every user refresh from here on waits until the test lets it go.
    let release;
    const held = new Promise((r) => (release = r));
    let heldCount = 0;
    await page.route('**/api/client/user/info', async (route) => {
      heldCount++;
      await held;
      await route.continue();
    });
    let answered = 0;
    page.on('response', (r) => {
      if (r.url().endsWith('/api/client/user/info')) answered++;
    });

    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);
    const concurrency = page.getByLabel('同时下载路数');
    const chunks = page.getByLabel('下载分片数');
    // Storage is local: the stored values show before the cloud has answered.
    await page.waitForFunction(() => document.querySelector('input[aria-label="同时下载路数"]')?.value === '10');
    assert.equal(await chunks.inputValue(), '8');
    await concurrency.fill('7');
    assert.ok(heldCount >= 1, 'the settings page asked for the user');
    assert.equal(answered, 0, 'the refresh is still held');

    // The refresh answers a new balance: once the side bar shows it, the page has had the answer.
    await s.stack.cloud.admin('POST', 'points', { points: 321 });
    release();
    await page.locator('.sidebar .user-points', { hasText: '积分: 321' }).waitFor();
    assert.equal(await concurrency.inputValue(), '7');
    assert.equal(await chunks.inputValue(), '8');

    await page.getByRole('button', { name: '保存', exact: true }).click();
    await toastText(page, '设置已保存');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('dl_settings'))), { concurrency: 7, chunks: 8 });
    await page.unroute('**/api/client/user/info');
    assertNoPageErrors(s.b);
  });

  it('batch: a trace refused for an expired sign-in goes to /login; the run is offered again after signing in', async () => {
    const { page } = s.b;
    const list = (await s.stack.cloud.admin('GET', 'links?count=3&sample=portrait-hd')).links;
    await openBatch(page, s.stack, 1);
    // Slow media: the first download is still under way when the next trace is refused.
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 8192 });
    await startBatch(page, list.map((l) => l.share_text).join('\n'));
    await page.locator('table.tasks tbody td.status[data-status="downloading"]').first().waitFor({ timeout: RUN_MS });
    await s.stack.cloud.admin('POST', 'force', { path: '/api/client/trace', method: 'POST', code: 401, msg: 'token 无效', count: 1 });

    await page.waitForURL(/\/login$/, { timeout: RUN_MS });
    await toastText(page, '登录已过期，已停止所有下载');
    assert.equal(await page.evaluate(() => localStorage.getItem('web_client_token')), null);
    // The first video was saved; the refused link and the one after it wait in the journal.
    const kept = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), JOURNAL_KEY));
    assert.deepEqual(
      kept.map((e) => [e.shareUrl, e.downloadUrl]),
      [list[1].share_text, list[2].share_text].map((t) => [t, '']),
    );
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save), [`${list[0].aweme_id}.mp4`]);

    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    await page.fill('#lg-user', DEMO.username);
    await page.fill('#lg-pass', DEMO.password);
    await submitSignIn(page);
    await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
    await page.waitForURL(/\/batch$/);
    const card = page.getByRole('region', { name: '未完成的批量下载' });
    await card.getByText('上次批量下载未完成（2 条）').waitFor();
    const mark = await requestMark(s.stack.cloud);
    await card.getByRole('button', { name: '继续下载' }).click();
    await waitSettled(page, 2);
    assert.deepEqual(await page.locator('table.tasks tbody td.status').allInnerTexts(), ['已完成', '已完成']);
    const traced = (await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST').map((r) => r.body.url);
    assert.deepEqual(traced.sort(), [list[1].share_text, list[2].share_text].sort());
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save).sort(), list.map((l) => `${l.aweme_id}.mp4`).sort());
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), JOURNAL_KEY), null);
    assertNoPageErrors(s.b);
  });
});
