'use strict';
// The batch page: many share links traced and downloaded at the set concurrency, with the
// per-row actions and the run-wide stops.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { downloadPagesSuite } = require('../lib/suite');
const { RUN_MS, openBatch: openBatchPage, linkBox, startBatch, expectStatuses, waitSettled } = require('../lib/batchPage');
const { screenshot } = require('../lib/artifacts');
const { budget } = require('../lib/budget');
const { until, expectEventually } = require('../lib/wait');
const { toastText, toastsShown, requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const TRACE_COST = 10;
// A 404 is no reason to retry: the row fails as soon as the answer is in, well before the shortest
// back-off (3 s less a fifth) would have run out.
const TIGHT_FAIL_AT_ONCE_MS = budget(3000);

describe('batch download', () => {
  const s = downloadPagesSuite({
    afterOpen: ({ stack, b }) => b.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.base }),
  });

  const openBatch = (page, concurrency) => openBatchPage(page, s.stack, concurrency);
  const box = linkBox;
  const rows = (page) => page.locator('table.tasks tbody tr');
  const summary = async (page) => (await page.locator('.summary-line').innerText()).replace(/\s+/g, ' ').trim();
  const start = startBatch;

  async function links(count, sample = 'portrait-hd') {
    return (await s.stack.cloud.admin('GET', `links?count=${count}&sample=${sample}`)).links;
  }

  const done = (ok, failed) => ({ title: '批量下载完成', body: `成功 ${ok} 个，失败 ${failed} 个` });

  /**
   * The desktop notifications since `mark`, once `count` of them came. A run sends its one as it
   * settles, so a later run's notification also shows that an earlier step sent none.
   */
  async function notificationsSince(mark, count) {
    await until(() => s.stack.notifications().length >= mark + count, `${count} notifications`, budget(30000)).catch(() => {});
    return s.stack.notifications().slice(mark);
  }

  /**
   * Reads the rows' speed lines ("8.0KB/s · 剩余 0:02") and the summary's "预计剩余 m:ss" every
   * 250 ms until the run ends; speeds in KB/s, times left in seconds.
   */
  async function sampleSpeeds(page) {
    const out = { rows: [], etas: [] };
    const end = Date.now() + RUN_MS;
    while (Date.now() < end) {
      const seen = await page.evaluate(() => ({
        rows: [...document.querySelectorAll('table.tasks .row-speed')].map((e) => e.textContent.trim()),
        eta: document.querySelector('.summary-line .eta')?.textContent.trim() ?? '',
        running: !!document.querySelector('table.tasks td.status[data-status="downloading"], table.tasks td.status[data-status="tracing"], table.tasks td.status[data-status="pending"]'),
      }));
      for (const text of seen.rows) {
        const m = /^([\d.]+)KB\/s · 剩余 /.exec(text);
        if (m) out.rows.push(Number(m[1]));
      }
      const e = /预计剩余 (\d+):(\d\d)$/.exec(seen.eta);
      if (e) out.etas.push(Number(e[1]) * 60 + Number(e[2]));
      if (!seen.running) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    return out;
  }

  /** RFC 4180 rows of a CSV text (quoted cells, doubled quotes, CRLF). */
  function parseCsv(text) {
    const rows = [];
    let row = [];
    let cell = '';
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') (cell += '"'), i++;
        else if (c === '"') quoted = false;
        else cell += c;
      } else if (c === '"') quoted = true;
      else if (c === ',') row.push(cell), (cell = '');
      else if (c === '\r' && text[i + 1] === '\n') row.push(cell), rows.push(row), (row = []), (cell = ''), i++;
      else cell += c;
    }
    return rows;
  }

  async function servedBytes(shareText) {
    const token = await s.stack.cloud.login();
    const r = await s.stack.cloud.call('POST', '/api/client/trace', { token, body: { url: shareText } });
    const res = await fetch(r.json.data.source.download_url, { headers: r.json.data.source.headers });
    return Buffer.from(await res.arrayBuffer());
  }

  it('six paced links at concurrency 3: three at a time, rows in order, named files with the served bytes, points charged', async () => {
    const { page } = s.b;
    const list = await links(6);
    const expected = sha256(await servedBytes(list[0].share_text));
    await openBatch(page, 3);
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 8192 });
    await s.stack.cloud.admin('DELETE', 'media/stats');
    const before = (await s.stack.cloud.admin('GET', 'state')).users.find((u) => u.username === 'demo');
    const mark = await requestMark(s.stack.cloud);
    const told = s.stack.notifications().length;

    await start(page, list.map((l) => l.share_text).join('\n'));
    // No save folder yet: the folder dialog chose one, and the page kept it.
    await page.getByRole('button', { name: '取消下载' }).waitFor();
    await expectEventually(() => box(page).isDisabled(), true, 'the link box while the run goes');
    await page.locator('table.tasks tbody td.status[data-status="downloading"]').first().waitFor();
    const sampling = sampleSpeeds(page);
    await page.locator('table.tasks .row-speed', { hasText: 'KB/s' }).first().waitFor();
    await screenshot(page, 'batch-running');

    await waitSettled(page, 6);
    const { rows: rowRates, etas } = await sampling;
    // Each connection is paced at 8 KiB/s: the rows read about that, and the batch's time left falls.
    assert.ok(rowRates.length >= 5, `row speeds seen: ${rowRates}`);
    const inRange = rowRates.filter((r) => r >= 6 && r <= 10).length;
    assert.ok(inRange >= rowRates.length * 0.8, `row speeds (KB/s): ${rowRates}`);
    assert.ok(etas.length >= 2 && etas[etas.length - 1] < etas[0], `batch time left (s): ${etas}`);
    await expectStatuses(page, Array(6).fill('已完成'));
    // Submission order, with the post id column filled from each trace.
    const ids = () => page.locator('table.tasks tbody tr td:nth-child(3)').allInnerTexts();
    await expectEventually(ids, list.map((l) => l.aweme_id), 'the post id column');
    await expectEventually(() => summary(page), '总数 6 下载中 0 溯源成功 6 失败 0', 'the summary line');
    assert.deepEqual(await notificationsSince(told, 1), [done(6, 0)]);
    await page.getByRole('button', { name: '开始下载' }).waitFor();
    await screenshot(page, 'batch-done');

    const stats = await s.stack.cloud.admin('GET', 'media/stats');
    assert.equal(stats.max_active, 3, `media replies open at once: ${JSON.stringify(stats)}`);
    const kept = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('dl_save_path')))?.savePath;
    await expectEventually(kept, s.stack.dirs.save, 'the save folder the page kept');

    const files = fs.readdirSync(s.stack.dirs.save).sort();
    assert.deepEqual(files, list.map((l) => `${l.aweme_id}.mp4`).sort(), 'one file per link, no temporary files');
    for (const f of files) assert.equal(sha256(fs.readFileSync(path.join(s.stack.dirs.save, f))), expected, f);

    const traces = await requestsSince(s.stack.cloud, mark, '/api/client/trace');
    assert.equal(traces.filter((r) => r.method === 'POST').length, 6);
    const points = before.total_points - 6 * TRACE_COST;
    await page.locator('.sidebar .user-points', { hasText: `积分: ${points}` }).waitFor();
    assertNoPageErrors(s.b);
  });

  it('three lines, one foreign and one repeated: one task and both toasts; the box keeps its text', async () => {
    const { page } = s.b;
    const [l] = await links(1);
    await openBatch(page, 3);
    const told = s.stack.notifications().length;
    const text = `${l.share_text}\nhttps://www.example.com/video/1\n${l.share_text}`;
    await start(page, text);
    await toastText(page, '已忽略 1 条无效链接（仅支持抖音分享链接）');
    await toastText(page, '已忽略 1 条重复链接');
    await waitSettled(page, 1);
    await expectEventually(() => rows(page).count(), 1, 'the rows');
    await expectEventually(() => box(page).inputValue(), text, 'the link box');
    assert.deepEqual(await notificationsSince(told, 1), [done(1, 0)]);
  });

  it('a failed trace shows the cloud message, copies its link, and "重试" traces once more', async () => {
    const { page } = s.b;
    const list = await links(3);
    const told = s.stack.notifications().length;
    await openBatch(page, 1);
    await s.stack.cloud.admin('POST', 'force', { path: '/api/client/trace', method: 'POST', code: 500, msg: '模拟溯源失败：作品已删除', count: 1 });
    const mark = await requestMark(s.stack.cloud);
    await start(page, list.slice(0, 2).map((l) => l.share_text).join('\n'));
    await waitSettled(page, 2);
    await expectStatuses(page, ['失败', '已完成']);
    assert.deepEqual(await notificationsSince(told, 1), [done(1, 1)]);

    await rows(page).first().locator('td.status button', { hasText: '失败' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '错误信息' });
    await dialog.getByText('模拟溯源失败：作品已删除').waitFor();
    await dialog.getByRole('button', { name: '关闭' }).last().click();

    await page.getByRole('button', { name: '复制溯源失败链接' }).click();
    await toastText(page, '已复制溯源失败链接');
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    await expectEventually(clipboard, list[0].share_text, 'the clipboard');

    await page.getByRole('button', { name: '导出失败链接' }).click();
    await page.getByRole('dialog').filter({ hasText: '导出失败链接' }).getByRole('button', { name: '复制到剪贴板' }).click();
    await toastText(page, '已复制 1 条失败链接');
    await expectEventually(clipboard, `${list[0].share_text}\t模拟溯源失败：作品已删除`, 'the clipboard');

    await page.getByRole('button', { name: '导出失败链接' }).click();
    await page.getByRole('dialog').filter({ hasText: '导出失败链接' }).getByRole('button', { name: '保存为 CSV 文件' }).click();
    const saved = path.join(s.stack.dirs.tmp, 'exported.csv');
    await toastText(page, `已导出到 ${saved}`);
    const csv = fs.readFileSync(saved, 'utf8');
    assert.ok(csv.startsWith('\ufeff') && csv.endsWith('\r\n') && !/[^\r]\n/.test(csv), JSON.stringify(csv));
    assert.deepEqual(parseCsv(csv.slice(1)), [
      ['序号', '链接', '阶段', '原因'],
      ['1', list[0].share_text, '溯源', '模拟溯源失败：作品已删除'],
    ]);
    assert.deepEqual(fs.readdirSync(s.stack.dirs.tmp).filter((f) => f.startsWith('exported.csv') && f !== 'exported.csv'), [], 'no temporary file left beside it');

    await rows(page).first().getByRole('button', { name: '重试' }).click();
    await page.locator('table.tasks tbody tr:first-child td.status[data-status="success"]').waitFor({ timeout: RUN_MS });
    const traces = (await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST');
    assert.equal(traces.length, 3);
    assert.equal(traces[2].body.url, list[0].share_text);

    // The retried row told nobody: the next run's notification is the second.
    await start(page, list[2].share_text);
    await waitSettled(page, 1);
    assert.deepEqual(await notificationsSince(told, 2), [done(1, 1), done(1, 0)]);
  });

  it('points for two traces only: one stop toast, the failing row "失败", every unfinished row "已取消"', async () => {
    const { page } = s.b;
    const list = await links(5);
    await s.stack.cloud.admin('POST', 'points', { points: 2 * TRACE_COST, daily_points: 0 });
    await openBatch(page, 1);
    const told = s.stack.notifications().length;
    await start(page, list.map((l) => l.share_text).join('\n'));
    await waitSettled(page, 5);
    const text = await toastText(page, '已停止所有下载');
    assert.match(text, /^积分不足.*，已停止所有下载$/);
    await expectStatuses(page, ['已完成', '已完成', '失败', '已取消', '已取消']);
    assert.equal(await toastsShown(page, '已停止所有下载'), 1, 'stop toasts');
    assert.equal(fs.readdirSync(s.stack.dirs.save).length, 2);
    assert.deepEqual(await notificationsSince(told, 1), [{ title: '批量下载已停止', body: text.replace(/，已停止所有下载$/, '') }]);
  });

  it('a media 503 backs off ("等待重试") then completes; a 404 fails at once; "下载" saves a second copy', async () => {
    const { page } = s.b;
    const list = await links(2);
    await openBatch(page, 1);
    const told = s.stack.notifications().length;
    await s.stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', status: 503, count: 1 });
    await start(page, list[0].share_text);
    await page.locator('td.status[data-status="backoff"]', { hasText: '等待重试' }).waitFor();
    await waitSettled(page, 1);
    await expectStatuses(page, ['已完成']);

    await rows(page).first().getByRole('button', { name: '下载' }).click();
    const second = `${list[0].aweme_id} (1).mp4`;
    await until(() => fs.existsSync(path.join(s.stack.dirs.save, second)), second, RUN_MS);
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save).sort(), [`${list[0].aweme_id}.mp4`, second].sort());

    await s.stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', status: 404, count: 1 });
    const started = Date.now();
    await start(page, list[1].share_text);
    // Every state the row shows on its way; a back-off would stand for seconds, so no poll misses it.
    const seen = new Set();
    await until(async () => {
      for (const st of await page.locator('table.tasks tbody td.status').evaluateAll((tds) => tds.map((td) => td.dataset.status))) seen.add(st);
      return seen.has('failed');
    }, 'the row to fail', RUN_MS);
    const took = Date.now() - started;
    assert.ok(!seen.has('backoff'), `no back-off for a 404; states seen: ${[...seen]}`);
    assert.ok(took < TIGHT_FAIL_AT_ONCE_MS, `the 404 failed the row after ${took} ms`);
    // One each for the two runs, none for the row downloaded again.
    assert.deepEqual(await notificationsSince(told, 2), [done(1, 0), done(0, 1)]);
  });

  it('the 1280x720 sample with its probe failing shows "探测失败"; probing again fills the size', async () => {
    const { page } = s.b;
    const [l] = await links(1, 'landscape-moov-end');
    await openBatch(page, 1);
    // Every ranged read of the video fails: the probe gives up, and so does the transfer.
    await s.stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', status: 404, count: 1000 });
    await start(page, l.share_text);
    await waitSettled(page, 1);
    const size = page.locator('table.tasks tbody td.size');
    await size.getByRole('button', { name: '探测失败' }).waitFor();
    await s.stack.cloud.admin('DELETE', 'force');
    await size.getByRole('button', { name: '探测失败' }).click();
    await toastText(page, '探测补全成功');
    // The trace gave no size for this sample: the one shown now came from the second probe.
    await expectEventually(async () => (await size.innerText()).trim(), /^\d+(\.\d)?(KB|MB)$/, 'the size cell');
  });

  it('start is refused while tasks are unfinished; after a cancel a new run replaces the table', async () => {
    const { page } = s.b;
    const list = await links(4);
    await openBatch(page, 2);
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 4096 });
    const told = s.stack.notifications().length;
    await start(page, list.slice(0, 3).map((l) => l.share_text).join('\n'));
    await page.locator('td.status[data-status="downloading"]').first().waitFor();
    await page.getByRole('button', { name: '取消下载' }).click();
    const ask = page.getByRole('dialog').filter({ hasText: '确定要取消批量下载吗？' });
    await ask.getByRole('button', { name: '确认' }).click();
    await waitSettled(page, 3);
    await expectStatuses(page, ['已取消', '已取消', '已取消']);

    await start(page, list[3].share_text);
    await page.waitForFunction(() => document.querySelectorAll('table.tasks tbody tr').length === 1);
    // Leave for the settings page mid-run and come back: the table is live and finishes.
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);
    await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
    await page.waitForURL(/\/batch$/);
    await waitSettled(page, 1);
    await expectStatuses(page, ['已完成']);
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save), [`${list[3].aweme_id}.mp4`], 'nothing of the cancelled run, no temporary file');
    // The cancelled run told nobody; the next one did.
    assert.deepEqual(await notificationsSince(told, 1), [done(1, 0)]);

    // A row downloading again (no run) still holds the start back.
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 2048 });
    await rows(page).first().getByRole('button', { name: '下载' }).click();
    await page.locator('td.status[data-status="downloading"]').waitFor();
    const mark = await requestMark(s.stack.cloud);
    await start(page, list[0].share_text);
    await toastText(page, '有任务正在进行，请等待完成或先取消');
    await expectEventually(() => rows(page).count(), 1, 'the rows');
    assert.equal((await requestsSince(s.stack.cloud, mark, '/api/client/trace')).length, 0);
  });
});
