'use strict';
// A batch run cut short (the host killed with the window, or the page reloaded) goes on from its
// journal: addresses already traced are downloaded directly, the rest traced again, and no video
// lands twice.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { downloadPagesSuite } = require('../lib/suite');
const { DEMO_ID, RUN_MS, openBatch, startBatch } = require('../lib/batchPage');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { expectEventually } = require('../lib/wait');
const { signIn, requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');

const JOURNAL_KEY = `batch_journal_${DEMO_ID}`;

describe('batch journal', () => {
  let profileDir;
  const s = downloadPagesSuite({
    browserOptions: () => {
      profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-profile-'));
      return { profileDir };
    },
    afterClose: () => fs.rmSync(profileDir, { recursive: true, force: true }),
  });

  const rows = (page) => page.locator('table.tasks tbody tr');
  const videos = () => fs.readdirSync(s.stack.dirs.save).sort();
  const journal = (page) => page.evaluate((key) => localStorage.getItem(key), JOURNAL_KEY);

  /** Signs in, names files by post id alone, sets concurrency 2, paces media, starts the six links. */
  async function startSixPaced(page) {
    const list = (await s.stack.cloud.admin('GET', 'links?count=6&sample=portrait-hd')).links;
    await openBatch(page, s.stack, 2);
    await s.stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 8192 });
    await startBatch(page, list.map((l) => l.share_text).join('\n'));
    // Two done: two more are downloading from their traced addresses, two wait for their trace.
    await page.waitForFunction(() => document.querySelectorAll('table.tasks tbody td.status[data-status="success"]').length >= 2, null, { timeout: RUN_MS });
    // The journal is written at most every 500 ms: wait until it has caught up with the table, as
    // a crash inside that window could leave a finished download on record.
    await page.waitForFunction(
      (key) => {
        const open = [...document.querySelectorAll('table.tasks tbody td.status')].filter((c) => !['success', 'failed', 'cancelled'].includes(c.dataset.status));
        const kept = JSON.parse(localStorage.getItem(key) || '[]');
        return kept.length === open.length && kept.filter((e) => e.status === 'downloading').every((e) => e.callId);
      },
      JOURNAL_KEY,
    );
    return list;
  }

  /**
   * On the page as it opens again: the card offers the journal's tasks, "继续下载" runs them, and
   * the folder ends with exactly one video per link. Returns the journal as offered and the traces
   * the resumed run sent.
   */
  async function resumeToSix(page, list) {
    const offered = JSON.parse(await journal(page));
    assert.ok(offered.length >= 1 && offered.length <= 4, `journal of ${offered.length} tasks`);
    const card = page.getByRole('region', { name: '未完成的批量下载' });
    await card.getByText(`上次批量下载未完成（${offered.length} 条）`).waitFor();
    await card.getByText('已获取下载地址的视频将直接下载，不再扣分；其余链接会重新溯源').waitFor();
    await screenshot(page, 'batch-resume');
    const mark = await requestMark(s.stack.cloud);
    const told = s.stack.notifications().length;

    await card.getByRole('button', { name: '继续下载' }).click();
    await card.waitFor({ state: 'detached' });
    await page.waitForFunction(
      () => {
        const cells = [...document.querySelectorAll('table.tasks tbody td.status')];
        return cells.length > 0 && cells.every((c) => ['success', 'failed', 'cancelled'].includes(c.dataset.status));
      },
      null,
      { timeout: RUN_MS },
    );
    const statuses = () => page.locator('table.tasks tbody td.status').allInnerTexts();
    await expectEventually(statuses, (all) => all.every((s) => s === '已完成'), "the rows' statuses");
    assert.deepEqual(videos(), list.map((l) => `${l.aweme_id}.mp4`).sort(), 'one video per link, no copy, no temporary file');
    await expectEventually(() => journal(page), null, 'the journal goes with the run');

    // Only links without an address were traced (and charged) again.
    const traced = (await requestsSince(s.stack.cloud, mark, '/api/client/trace')).filter((r) => r.method === 'POST').map((r) => r.body.url);
    const untraced = offered.filter((e) => !e.downloadUrl).map((e) => e.shareUrl);
    assert.deepEqual(traced.sort(), untraced.sort());
    const notified = await expectEventually(() => s.stack.notifications().slice(told), (n) => n.length >= 1, 'the notification of the run');
    assert.deepEqual(notified.map((n) => n.title), ['批量下载完成']);
    return { offered, traced };
  }

  it('the host killed with the window: after a restart "继续下载" ends with exactly six videos', async () => {
    const list = await startSixPaced(s.b.page);
    await s.b.close();
    s.b = null;
    await s.stack.killHost('SIGKILL');
    await s.stack.restart();

    s.b = await openBrowser(s.stack, { profileDir });
    await s.b.page.goto(s.stack.base + '/batch');
    const r = await resumeToSix(s.b.page, list);
    // A new host knows none of the old calls: every journal task runs again, traced or direct.
    await expectEventually(() => rows(s.b.page).count(), r.offered.length, 'one row per journal task');
    assert.ok(r.offered.some((e) => e.downloadUrl), 'some task had its address when the host died');
    assertNoPageErrors(s.b);
  });

  it('a page reload mid-run (host alive): "继续下载" ends with exactly six videos', async () => {
    const list = await startSixPaced(s.b.page);
    await s.b.page.reload();
    await s.b.page.waitForURL(/\/batch$/);
    await resumeToSix(s.b.page, list);
    assertNoPageErrors(s.b);
  });

  it('"放弃" drops the journal, and an unparsable journal is dropped unoffered', async () => {
    const { page } = s.b;
    await signIn(page, s.stack);
    await page.evaluate((key) => localStorage.setItem(key, JSON.stringify([{ shareUrl: 'https://www.douyin.com/video/1', status: 'pending' }])), JOURNAL_KEY);
    await page.goto(s.stack.base + '/batch');
    const card = page.getByRole('region', { name: '未完成的批量下载' });
    await card.getByText('上次批量下载未完成（1 条）').waitFor();
    await card.getByRole('button', { name: '放弃' }).click();
    await card.waitFor({ state: 'detached' });
    await expectEventually(() => journal(page), null, 'the journal after "放弃"');

    await page.evaluate((key) => localStorage.setItem(key, '[{"shareUrl":'), JOURNAL_KEY);
    await page.reload();
    await page.getByRole('button', { name: '开始下载' }).waitFor();
    await page.waitForFunction((key) => localStorage.getItem(key) === null, JOURNAL_KEY);
    await expectEventually(() => card.count(), 0, 'no card for an unparsable journal');
    // Console messages reach the test on their own way, after the page went on.
    await expectEventually(() => [...s.b.consoleLines], (lines) => lines.some((l) => l.includes('丢弃无法解析的批量下载记录')), 'the console line about the journal dropped');
  });
});
