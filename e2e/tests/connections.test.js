'use strict';
// Ten downloads at once in a browser that keeps at most six connections to the host: a cancel,
// a trace and the page's own calls must still get through while all ten run.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { downloadPagesSuite } = require('../lib/suite');
const { openBatch, startBatch, expectStatuses, waitSettled } = require('../lib/batchPage');
const { SCALE, budget } = require('../lib/budget');
const { until } = require('../lib/wait');
const { requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');

// Queued behind ten blocking calls, a request waits for a paced download to end (13 s for these
// files at 2 KiB/s) or for a held trace (10 s); these bounds leave room for a loaded machine and
// still catch that. The pace and the hold stretch with the bounds, so a scaled run still does.
// (0 would mean no pacing at all.)
const SLOW_RATE = Math.max(64, Math.floor(2048 / SCALE));
const HOLD_MS = budget(10000);
const TIGHT_CANCEL_MS = budget(6000);
const TIGHT_PROMPT_MS = budget(4000);
// Generous: how long ten paced replies may take to open, or the cloud to see a request.
const OPEN_MS = budget(60000);

describe('connections to the host during ten downloads', () => {
  const s = downloadPagesSuite({ afterClose: ({ stack }) => stack.cloud.admin('DELETE', 'force') });

  async function startTen(page, bytesPerSec = 8192) {
    const { links } = await s.stack.cloud.admin('GET', 'links?count=10&sample=portrait-hd');
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: bytesPerSec });
    await s.stack.cloud.admin('DELETE', 'media/stats');
    await startBatch(page, links.map((l) => l.share_text).join('\n'));
    return links;
  }

  const activeMedia = async () => (await s.stack.cloud.admin('GET', 'media/stats')).active;
  /** A home-page trace from the click to "溯源成功", in ms. */
  async function homeTraceMs(page, shareText) {
    const input = page.getByPlaceholder('粘贴抖音视频分享地址…');
    await input.fill(shareText);
    const t0 = Date.now();
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await page.locator('.status.success', { hasText: '溯源成功' }).waitFor({ timeout: OPEN_MS });
    return Date.now() - t0;
  }

  it('ten running: "取消下载" reaches the host at once, every row ends "已取消", nothing is left in the folder', async () => {
    const { page } = s.b;
    await openBatch(page, s.stack, 10);
    await startTen(page, SLOW_RATE);
    await until(async () => (await activeMedia()) === 10, 'ten media replies open', OPEN_MS);

    await page.getByRole('button', { name: '取消下载' }).click();
    const t0 = Date.now();
    await page.getByRole('dialog').filter({ hasText: '确定要取消批量下载吗？' }).getByRole('button', { name: '确认' }).click();
    await until(async () => (await activeMedia()) === 0, 'no media reply open', OPEN_MS);
    const took = Date.now() - t0;
    assert.ok(took <= TIGHT_CANCEL_MS, `the cancel reached the host after ${took} ms`);

    await waitSettled(page, 10);
    await expectStatuses(page, Array(10).fill('已取消'));
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save), [], 'no video and no hidden temporary file');
    assertNoPageErrors(s.b);
  });

  it('ten running: a home-page trace answers about as fast as when idle, and the batch still finishes', async () => {
    const { page } = s.b;
    const [idleLink, busyLink] = (await s.stack.cloud.admin('GET', 'links?count=2&sample=portrait-hd')).links;
    await openBatch(page, s.stack, 10);
    await page.locator('.sidebar .nav-item', { hasText: '视频溯源' }).click();
    await page.waitForURL(/\/home$/);
    // Idle under the same pacing: the trace's own reads of the video are paced too.
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: SLOW_RATE });
    const idle = await homeTraceMs(page, idleLink.share_text);

    await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
    await page.waitForURL(/\/batch$/);
    // Slower than the others, so the ten are surely still running when the trace ends.
    const links = await startTen(page, SLOW_RATE);
    await until(async () => (await activeMedia()) === 10, 'ten media replies open', OPEN_MS);
    await page.locator('.sidebar .nav-item', { hasText: '视频溯源' }).click();
    await page.waitForURL(/\/home$/);
    const busy = await homeTraceMs(page, busyLink.share_text);
    assert.ok((await activeMedia()) > 0, 'the trace ran while the downloads were open');
    console.log(`# home trace: ${idle} ms idle, ${busy} ms during ten downloads`);
    assert.ok(busy <= Math.max(1.5 * idle, idle + TIGHT_PROMPT_MS), `trace took ${busy} ms during the ten, ${idle} ms idle`);

    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
    await page.waitForURL(/\/batch$/);
    await waitSettled(page, 10);
    await expectStatuses(page, Array(10).fill('已完成'));
    assert.deepEqual(fs.readdirSync(s.stack.dirs.save).sort(), links.map((l) => `${l.aweme_id}.mp4`).sort());
  });

  it('ten batch traces held by the cloud: the host, the user info and a home-page trace still answer at once', async () => {
    const { page } = s.b;
    await openBatch(page, s.stack, 10);
    await s.stack.cloud.admin('POST', 'force', { path: '/api/client/trace', method: 'POST', delay_ms: HOLD_MS, count: 10 });
    const mark = await requestMark(s.stack.cloud);
    await startTen(page);
    await until(async () => (await requestsSince(s.stack.cloud, mark, '/api/client/trace')).length > 0, 'the batch traces at the cloud', OPEN_MS);

    const timed = await page.evaluate(async () => {
      const token = window.__velmora.token;
      const t0 = performance.now();
      const version = await fetch('/local/GetAppVersion', { method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, body: '{}' });
      const t1 = performance.now();
      const info = await fetch('/api/client/user/info', { headers: { Authorization: 'Bearer ' + localStorage.getItem('web_client_token') } });
      const t2 = performance.now();
      return { version: version.status, versionMs: t1 - t0, info: info.status, infoMs: t2 - t1 };
    });
    assert.equal(timed.version, 200);
    assert.equal(timed.info, 200);
    assert.ok(timed.versionMs <= TIGHT_PROMPT_MS && timed.infoMs <= TIGHT_PROMPT_MS, JSON.stringify(timed));

    // The page's own user-started cloud calls go ahead of the held batch traces.
    await page.locator('.sidebar .nav-item', { hasText: '视频溯源' }).click();
    await page.waitForURL(/\/home$/);
    const homeLink = (await s.stack.cloud.admin('GET', 'links?count=1&sample=portrait-hd')).links[0];
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(homeLink.share_text);
    const sentMark = await requestMark(s.stack.cloud);
    const t0 = Date.now();
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await until(async () => (await requestsSince(s.stack.cloud, sentMark, '/api/client/trace')).some((r) => r.method === 'POST' && JSON.stringify(r.body).includes(homeLink.aweme_id)), 'the home trace at the cloud', OPEN_MS);
    const took = Date.now() - t0;
    assert.ok(took <= TIGHT_PROMPT_MS, `the home trace reached the cloud after ${took} ms`);

    await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
    await page.waitForURL(/\/batch$/);
    await waitSettled(page, 10);
    await expectStatuses(page, Array(10).fill('已完成'));
  });
});
