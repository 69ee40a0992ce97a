'use strict';
// The trace history page: paging, stored addresses, re-download without a charge, and the
// re-trace when a stored address has expired.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { downloadPagesSuite } = require('../lib/suite');
const { screenshot } = require('../lib/artifacts');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');
const { signIn, textOf, requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const DEMO_ID = 10001;
const MARKUP = '<img src=x onerror="window.__pwned=1">';
// Generous: a saved file to show up.
const SLOW_MS = budget(60000);

describe('trace history', () => {
  const s = downloadPagesSuite();

  /** Signs in with files named by post id alone, and opens the history. */
  async function openTraces(page) {
    await signIn(page, s.stack);
    await page.evaluate((id) => {
      localStorage.setItem(`filename_config_${id}`, JSON.stringify({ order: ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title'], enabled: ['aweme_id'] }));
    }, DEMO_ID);
    await page.locator('.sidebar .nav-item', { hasText: '溯源记录' }).click();
    await page.waitForURL(/\/traces$/);
  }

  const rows = (page) => page.locator('.traces tbody tr');
  const points = async () => (await s.stack.cloud.admin('GET', 'state')).users.find((u) => u.username === 'demo').total_points;

  /** A real trace through the cloud, so the history holds a record with a working address. */
  async function tracedRecord(shareText = 'https://v.douyin.com/demoHD01/') {
    const token = await s.stack.cloud.login();
    const r = await s.stack.cloud.call('POST', '/api/client/trace', { token, body: { url: shareText } });
    assert.equal(r.json.code, 200, r.text);
    const res = await fetch(r.json.data.source.download_url, { headers: r.json.data.source.headers });
    return { reply: r.json.data, bytes: Buffer.from(await res.arrayBuffer()) };
  }

  async function waitForFile(name) {
    const end = Date.now() + SLOW_MS;
    while (!fs.existsSync(path.join(s.stack.dirs.save, name))) {
      if (Date.now() > end) throw new Error(`${name} not saved; folder: ${fs.readdirSync(s.stack.dirs.save)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  const cellText = (row, i) => textOf(row.locator('td').nth(i));

  it('31 seeded records: the pager, page 3, "-" without an address, the stored address, and markup shown as text', async () => {
    const records = [];
    for (let i = 1; i <= 29; i++) records.push({ title: `记录 ${i}`, source_url: `https://v.douyin.com/seed${i}/`, source_download_url: '', deduct_points: 10 });
    records.push({ title: '', source_url: 'https://v.douyin.com/noaddr/', source_download_url: '', deduct_points: 0 });
    records.push({ title: MARKUP, source_url: 'https://v.douyin.com/xss/', source_download_url: 'http://127.0.0.1:9/media/x.mp4?sig=1', deduct_points: 10, video_info: { resolution: '720p' } });
    await s.stack.cloud.admin('POST', 'trace-records', { records });
    const { page } = s.b;
    await openTraces(page);
    await page.locator('.summary', { hasText: '共 31 条 · 每页 15 条 · 1 / 3 页' }).waitFor();
    await expectEventually(() => rows(page).count(), 15, 'the rows of page 1');

    const first = rows(page).nth(0);
    await expectEventually(() => cellText(first, 1), MARKUP, 'the markup title, as text');
    await expectEventually(() => first.locator('td').nth(1).locator('img').count(), 0, 'elements made of the title');
    const second = rows(page).nth(1);
    await expectEventually(() => cellText(second, 1), '-', 'an empty title');
    await expectEventually(() => textOf(second.locator('td').last()), '-', 'a record without an address');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await screenshot(page, 'traces');
    await first.getByRole('button', { name: '查看地址' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '溯源地址' });
    await dialog.getByText('http://127.0.0.1:9/media/x.mp4?sig=1', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: '关闭' }).last().click();

    const mark = await requestMark(s.stack.cloud);
    await page.locator('.pg', { hasText: /^3$/ }).click();
    await page.locator('.summary', { hasText: '3 / 3 页' }).waitFor();
    await expectEventually(() => rows(page).count(), 1, 'the rows of page 3');
    await expectEventually(() => cellText(rows(page).first(), 1), '记录 1', 'the oldest record');
    const asked = await requestsSince(s.stack.cloud, mark, '/api/client/trace/records');
    assert.deepEqual(asked.map((r) => r.query), [{ page: '3', page_size: '15' }]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assertNoPageErrors(s.b);
  });

  it('a complete record downloads its stored address without a charge; once expired it re-traces (charged) and saves', async () => {
    const { reply, bytes } = await tracedRecord();
    const id = reply.meta.aweme_id;
    const { page } = s.b;
    await openTraces(page);
    const before = await points();
    const mark = await requestMark(s.stack.cloud);

    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    await waitForFile(`${id}.mp4`);
    await page.getByRole('dialog').filter({ hasText: '清晰度：' }).waitFor({ state: 'hidden' });
    assert.equal(sha256(fs.readFileSync(path.join(s.stack.dirs.save, `${id}.mp4`))), sha256(bytes));
    assert.equal((await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST').length, 0);
    // The record already names the size and shape, so nothing reads the video's header first.
    const ranged = (await requestsSince(s.stack.cloud, mark, '/media/')).filter((r) => r.headers && r.headers.range);
    assert.deepEqual(ranged.map((r) => r.headers.range), []);
    assert.equal(await points(), before);

    await s.stack.cloud.admin('POST', 'urls/expire');
    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '的下载地址已过期' });
    await confirm.waitFor();
    await expectEventually(
      () => textOf(confirm.locator('.question')),
      `「${reply.title}」的下载地址已过期，无法直接下载。是否重新溯源？将按当前费率再次扣减积分。`,
      'the question',
    );
    await page.getByRole('dialog').filter({ hasText: '清晰度：' }).getByText('源地址已失效').waitFor();
    await confirm.getByRole('button', { name: '重新溯源并下载' }).click();
    await waitForFile(`${id} (1).mp4`);
    const traces = (await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST');
    assert.equal(traces.length, 1);
    assert.equal(await points(), before - 10);
    assert.equal(sha256(fs.readFileSync(path.join(s.stack.dirs.save, `${id} (1).mp4`))), sha256(bytes));
    await page.locator('.sidebar .user-points', { hasText: `积分: ${before - 10}` }).waitFor();
  });

  it('a record missing its labels with an expired address is found dead by the probe; a re-trace refused for points offers "去充值"', async () => {
    await tracedRecord('https://v.douyin.com/demoFast4/');
    await s.stack.cloud.admin('POST', 'urls/expire');
    await s.stack.cloud.admin('POST', 'points', { points: 0, daily_points: 0 });
    const { page } = s.b;
    await openTraces(page);
    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    const confirm = page.getByRole('dialog').filter({ hasText: '的下载地址已过期' });
    await confirm.getByRole('button', { name: '重新溯源并下载' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '清晰度：' });
    await dialog.getByText(/积分不足/).waitFor();
    await dialog.getByRole('button', { name: '去充值' }).click();
    await page.waitForURL(/\/recharge$/);
    await dialog.waitFor({ state: 'detached' });
  });

  it('a stored address answering 500 once reads "等待重试", then the download completes', async () => {
    const { reply, bytes } = await tracedRecord();
    const id = reply.meta.aweme_id;
    const { page } = s.b;
    await openTraces(page);
    await s.stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', status: 500, count: 1 });
    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '清晰度：' });
    await dialog.getByText('等待重试').waitFor();
    await waitForFile(`${id}.mp4`);
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(sha256(fs.readFileSync(path.join(s.stack.dirs.save, `${id}.mp4`))), sha256(bytes));
  });

  it('a save folder that is gone fails with "重新开始", which succeeds once the folder is back', async () => {
    const { reply, bytes } = await tracedRecord();
    const id = reply.meta.aweme_id;
    const { page } = s.b;
    await openTraces(page);
    fs.rmSync(s.stack.dirs.save, { recursive: true, force: true });
    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '清晰度：' });
    const restart = dialog.getByRole('button', { name: '重新开始' });
    await restart.waitFor();
    await expectEventually(() => dialog.locator('.fail').innerText(), /FS/, 'the failure line');
    await expectEventually(() => dialog.getByText('下载中...').count(), 0, 'no "下载中..." once failed');

    fs.mkdirSync(s.stack.dirs.save, { recursive: true });
    const mark = await requestMark(s.stack.cloud);
    await restart.click();
    await waitForFile(`${id}.mp4`);
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(sha256(fs.readFileSync(path.join(s.stack.dirs.save, `${id}.mp4`))), sha256(bytes));
    assert.equal((await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST').length, 0);
  });

  it('cancelling mid-download leaves no file; returning reloads the list except during a re-download', async () => {
    await tracedRecord();
    const { page } = s.b;
    await openTraces(page);
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 2048 });
    await rows(page).first().getByRole('button', { name: '重新下载' }).click();
    await rows(page).first().getByRole('button', { name: '下载中…' }).waitFor();

    // The dialog holds the page; the browser's back and forward still leave and return.
    const mark = await requestMark(s.stack.cloud);
    await page.goBack();
    await page.waitForURL(/\/home$/);
    await page.goForward();
    await page.waitForURL(/\/traces$/);
    const during = async () => (await requestsSince(s.stack.cloud, mark, '/api/client/trace/records')).map((r) => [r.seq, r.time, r.query]);
    await holdsFor(during, [], 'reloads of the list during a re-download', budget(1000));

    const dialog = page.getByRole('dialog').filter({ hasText: '清晰度：' });
    // Only this page's dialog: the home page's own download dialog stays with the home page (it
    // fades out as the home page is left, so wait for it to go rather than look once).
    await page.getByRole('dialog').filter({ hasText: '正在保存' }).waitFor({ state: 'hidden' });
    await dialog.getByRole('button', { name: '取消下载' }).click();
    await page.getByRole('dialog').filter({ hasText: '确定要取消下载吗？' }).getByRole('button', { name: '确认' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    await expectEventually(() => fs.readdirSync(s.stack.dirs.save), [], 'no file and no hidden temporary file');

    const again = await requestMark(s.stack.cloud);
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);
    await page.locator('.sidebar .nav-item', { hasText: '溯源记录' }).click();
    await page.waitForURL(/\/traces$/);
    const reloads = async () => (await requestsSince(s.stack.cloud, again, '/api/client/trace/records')).length;
    await until(async () => (await reloads()) > 0, 'the reload of the list', budget(30000));
    assert.equal(await reloads(), 1);
  });
});
