'use strict';
// The home page: paste, trace, the result card, downloading into the save folder, and the refusals.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { collectEvents } = require('../lib/events');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');
const { signIn, textOf, toastText, requestMark, requestsSince, freshCloud, assertNoPageErrors } = require('../lib/ui');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

/** The default naming ([Original] mark, then the title) for a title the cleaning leaves alone. */
function defaultName(reply) {
  assert.match(reply.title, /^[\u4e00-\u9fffA-Za-z0-9：，]+$/, 'pick a sample whose title needs no cleaning');
  const original = String(reply.source.resolution || '').trim().toLowerCase() === 'original';
  return (original ? '[Original]_' : '') + reply.title + '.mp4';
}

describe('trace and download', () => {
  let stack;
  let b;
  const shareText = (base, code) => `7.12 复制打开抖音，看看【演示作品】 ${base}/v.douyin.com/${code}/ 复制此链接`;

  before(async () => {
    stack = await startStack({
      // The bare local short link: the host follows its redirects to find the post id.
      shell: (cloudBase, dirs) => ({ pickDirectory: dirs.save, clipboard: `${cloudBase}/v.douyin.com/demoBig03/` }),
    });
  });
  after(async () => {
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshCloud(stack.cloud);
    for (const f of fs.readdirSync(stack.dirs.save)) fs.rmSync(path.join(stack.dirs.save, f), { force: true });
    b = await openBrowser(stack);
  });
  afterEach(async (t) => {
    if (b) {
      if (t.passed === false) await screenshot(b.page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
      await b.close();
    }
  });

  async function traceAndWait(page) {
    const replyWait = page.waitForResponse((r) => r.url().endsWith('/api/client/trace') && r.request().method() === 'POST');
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    const reply = (await (await replyWait).json()).data;
    await page.locator('.status.success').waitFor();
    return reply;
  }

  it('paste, trace, chips, and a download saved under the built name with the served bytes', async (t) => {
    const { page } = b;
    await signIn(page, stack);
    const token = await page.evaluate(() => window.__velmora && window.__velmora.token);
    assert.ok(token, 'the host injected its access token');
    const progress = collectEvents(stack.base, token, 'dl:progress');
    await progress.ready;
    try {
      await page.getByRole('button', { name: '粘贴' }).click();
      const input = page.getByPlaceholder('粘贴抖音视频分享地址…');
      await expectEventually(() => input.inputValue(), `${stack.cloud.base}/v.douyin.com/demoBig03/`, 'the pasted link');

      const reply = await traceAndWait(page);
      assert.equal(reply.meta.aweme_id, '', 'this sample leaves the post id to the client');
      const said = [/溯源成功/, new RegExp(`本次扣 ${reply.deduct_points} 分`), new RegExp(`剩余积分: ${reply.remaining_points}`)];
      await expectEventually(() => textOf(page.locator('.status')), (t) => said.every((re) => re.test(t)), 'the status line');
      await page.locator('.sidebar .user-points', { hasText: `积分: ${reply.remaining_points}` }).waitFor();

      // The chips: resolution, ratio, size, and the id the host worked out from the share link.
      await page.locator('.chip-id', { hasText: 'ID: 7301000000000000003' }).waitFor();
      const chips = async () => (await page.locator('.result .chip').allInnerTexts()).map((s) => s.trim());
      await expectEventually(
        chips,
        (c) => c[0] === '540p' && c[1] === '9:16' && /^\d+(\.\d)?(MB|KB)$/.test(c[2]) && c[3] === 'ID: 7301000000000000003',
        'the chips: 540p, 9:16, a size, the id',
      );
      await expectEventually(() => textOf(page.locator('.result .title')), reply.title, 'the title');
      await page.locator('.recent .item-title', { hasText: reply.title }).waitFor();
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
      const shot = await screenshot(page, 'home-after-trace');
      assert.ok(fs.statSync(shot).size > 20000);

      // The bytes the cloud serves for this address.
      const served = await fetch(reply.source.download_url, { headers: reply.source.headers || {} });
      assert.equal(served.status, 200);
      const servedBytes = Buffer.from(await served.arrayBuffer());
      assert.ok(servedBytes.length > 5 * 1024 * 1024, 'large enough for a ranged download');

      // Hold back one of the ranges so progress is reported between 0 and 100.
      await stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', delay_ms: budget(1500), count: 1 });
      await page.getByRole('button', { name: '下载视频' }).click();
      const dialog = page.getByRole('dialog').filter({ hasText: '正在保存' });
      await dialog.waitFor();
      const expected = defaultName(reply);
      await dialog.getByText(expected, { exact: true }).waitFor();
      await toastText(page, '下载成功');
      await dialog.waitFor({ state: 'hidden' });

      assert.deepEqual(fs.readdirSync(stack.dirs.save), [expected]);
      // No folder was set: the scripted folder dialog chose it, and the page kept it.
      const kept = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('dl_save_path')))?.savePath;
      await expectEventually(kept, stack.dirs.save, 'the save folder the page kept');
      const saved = fs.readFileSync(path.join(stack.dirs.save, expected));
      assert.equal(saved.length, servedBytes.length);
      assert.equal(sha256(saved), sha256(servedBytes));
      // The test's own stream runs beside the page's: let it catch up with the last frame.
      await until(() => progress.frames.some((f) => f.progress === 100), 'the progress frame of 100');

    } finally {
      await progress.stop();
    }
    const values = progress.frames.map((f) => f.progress);
    t.diagnostic(`dl:progress values: ${values.join(' ')}`);
    assert.ok(values.length >= 2, `progress events: ${JSON.stringify(progress.frames)}`);
    assert.ok(values.some((v) => v > 0 && v < 100), `a progress value between 0 and 100: ${values}`);
    assert.equal(values[values.length - 1], 100);
    assert.equal(new Set(progress.frames.map((f) => f.taskID)).size, 1);
    assert.deepEqual(values, [...values].sort((x, y) => x - y), 'progress never goes back');
    assertNoPageErrors(b);
  });

  it('cancelling the save asks first, then stops the transfer and leaves nothing in the folder', async () => {
    const { page } = b;
    await signIn(page, stack);
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(`${stack.cloud.base}/v.douyin.com/demoBig03/`);
    await traceAndWait(page);
    // Every range waits, so the transfer is still running when the user cancels.
    // The cloud holds a reply ten minutes at most.
    await stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', delay_ms: Math.min(budget(60000), 600000), count: 40 });
    await page.getByRole('button', { name: '下载视频' }).click();
    const saving = page.getByRole('dialog').filter({ hasText: '正在保存' });
    await saving.waitFor();
    await saving.getByRole('button', { name: '取消下载' }).click();
    const ask = page.getByRole('dialog').filter({ hasText: '确定要取消下载吗？' });
    await ask.getByRole('button', { name: '取消', exact: true }).click();
    await ask.waitFor({ state: 'hidden' });
    await holdsFor(() => saving.isVisible(), true, 'declining keeps the download', budget(1000));

    await saving.getByRole('button', { name: '取消下载' }).click();
    await ask.getByRole('button', { name: '确认' }).click();
    await toastText(page, '下载已取消');
    await saving.waitFor({ state: 'hidden' });
    await stack.cloud.admin('DELETE', 'force');
    await expectEventually(() => fs.readdirSync(stack.dirs.save), [], 'no file and no hidden temporary file');
    await expectEventually(() => page.getByRole('button', { name: '下载视频' }).isEnabled(), true, '"下载视频" after the cancel');
  });

  it('a text without "douyin" (or without "http") never reaches the cloud', async () => {
    const { page } = b;
    await signIn(page, stack);
    const mark = await requestMark(stack.cloud);
    const input = page.getByPlaceholder('粘贴抖音视频分享地址…');
    for (const text of ['https://www.example.com/video/7301000000000000001', 'douyin 7301000000000000001']) {
      await input.fill(text);
      await input.press('Enter');
      await page.locator('.status.error', { hasText: '请输入有效的抖音分享链接' }).waitFor();
      await page.getByRole('button', { name: '溯源', exact: true }).click();
    }
    // A valid one afterwards is sent, so the log is live and the check above means something.
    await input.fill(shareText(stack.cloud.base, 'demoHD01'));
    await traceAndWait(page);
    const traces = await requestsSince(stack.cloud, mark, '/api/client/trace');
    assert.deepEqual(
      traces.map((r) => r.body && r.body.url),
      [shareText(stack.cloud.base, 'demoHD01')],
    );
  });

  it('a trace refused for lack of points offers "去充值"', async () => {
    await stack.cloud.admin('POST', 'points', { points: 0, daily_points: 0 });
    const { page } = b;
    await signIn(page, stack);
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(shareText(stack.cloud.base, 'demoHD01'));
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    const status = page.locator('.status.error');
    await status.waitFor();
    await expectEventually(() => status.innerText(), /积分不足/, 'the status line');
    await page.getByText('请先进行溯源').waitFor();
    await status.getByRole('button', { name: '去充值' }).click();
    await page.waitForURL(/\/recharge$/);
  });

  it('a download address answering 403 ends in the toast "下载失败：[HTTP 403] …"', async (t) => {
    const { page } = b;
    await signIn(page, stack);
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(shareText(stack.cloud.base, 'demoHD01'));
    const reply = await traceAndWait(page);
    // The page keeps its result and records while the user is elsewhere.
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);
    await page.locator('.sidebar .nav-item', { hasText: '视频溯源' }).click();
    await page.waitForURL(/\/home$/);
    await expectEventually(() => textOf(page.locator('.result .title')), reply.title, 'the title kept');
    await expectEventually(() => page.locator('.recent .item').count(), 1, 'the records kept');
    await stack.cloud.admin('POST', 'urls/expire');
    await page.getByRole('button', { name: '下载视频' }).click();
    const text = await toastText(page, '下载失败：');
    t.diagnostic(text);
    assert.match(text, /^下载失败：\[HTTP 403\] \S/);
    assert.deepEqual(fs.readdirSync(stack.dirs.save), []);
    // The page is ready for the next try.
    await page.getByRole('button', { name: '下载视频' }).waitFor();
    await expectEventually(() => page.getByRole('button', { name: '下载视频' }).isEnabled(), true, '"下载视频" after the failure');
  });
});
