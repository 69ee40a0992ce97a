'use strict';
// Signing out and in as someone else in the same window: nothing of the first user's work is
// left on the batch and processing pages, and a batch journal is offered only to its own user.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshotOnFailure } = require('../lib/artifacts');
const { makeVideo } = require('../lib/media');
const { DEMO_ID, RUN_MS, linkBox, startBatch, waitSettled } = require('../lib/batchPage');
const { DEMO, signIn, freshDownloads, assertNoPageErrors } = require('../lib/ui');

const SECOND = { username: 'second02', password: 'second123', phone: '13912345679' };

describe('switching accounts in one window', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack({
      shell: (_cloudBase, dirs) => {
        const videos = path.join(dirs.tmp, 'videos');
        fs.mkdirSync(videos);
        makeVideo(path.join(videos, 'a.mp4'), '540x960', 1);
        makeVideo(path.join(videos, 'b.mp4'), '960x540', 1);
        return { pickDirectory: dirs.save, pickFiles: [path.join(videos, 'a.mp4'), path.join(videos, 'b.mp4')] };
      },
    });
  });
  after(async () => {
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshDownloads(stack);
    b = await openBrowser(stack);
  });
  afterEach(async (t) => {
    if (b) {
      await screenshotOnFailure(t, b.page);
      await b.close();
    }
  });

  const nav = async (page, label, url) => {
    await page.locator('.sidebar .nav-item', { hasText: label }).click();
    await page.waitForURL(url);
  };
  const signOut = async (page) => {
    await page.getByRole('button', { name: '退出登录' }).click();
    await page.getByRole('dialog').getByRole('button', { name: '确认' }).click();
    await page.waitForURL(/\/login$/);
  };
  /** On the sign-in page already shown: no reload, so only the pages' own clearing empties them. */
  const signInHere = async (page, who) => {
    await page.fill('#lg-user', who.username);
    await page.fill('#lg-pass', who.password);
    await page.getByRole('button', { name: '立即登录' }).click();
    await page.waitForURL(/\/home$/);
    await page.locator('.sidebar .user-name', { hasText: who.username }).waitFor();
  };
  const resumeCard = (page) => page.getByRole('region', { name: '未完成的批量下载' });

  it("the batch text and table, the processing list and the first user's journal are gone for the next user", async () => {
    const registered = await stack.cloud.call('POST', '/api/client/auth/register', { body: SECOND });
    assert.equal(registered.json.code, 200, JSON.stringify(registered.json));
    const { page } = b;
    const loads = [];
    page.on('load', () => loads.push(page.url()));
    await signIn(page, stack);
    loads.splice(0);

    // demo's work: a finished batch run, two files to process, and a journal of a run cut short.
    const links = (await stack.cloud.admin('GET', 'links?count=2&sample=portrait-hd')).links.map((l) => l.share_text);
    await nav(page, '批量下载', /\/batch$/);
    await startBatch(page, links.join('\n'));
    await waitSettled(page, 2, RUN_MS);
    await page.evaluate(
      ({ key, link }) => localStorage.setItem(key, JSON.stringify([{ shareUrl: link, status: 'pending' }])),
      { key: `batch_journal_${DEMO_ID}`, link: 'https://www.douyin.com/video/7399000000000000999' },
    );
    await nav(page, '视频处理', /\/process$/);
    await page.getByRole('button', { name: '选择视频' }).first().click();
    await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
    await page.locator('tr.vp-row').nth(1).waitFor();

    await signOut(page);
    await signInHere(page, SECOND);
    await nav(page, '批量下载', /\/batch$/);
    await page.getByRole('button', { name: '开始下载' }).waitFor();
    assert.equal(await linkBox(page).inputValue(), '', 'the links pasted by demo are gone');
    assert.equal(await page.locator('table.tasks').count(), 0, "demo's table is gone");
    assert.equal(await resumeCard(page).count(), 0, "demo's journal is not offered to another user");
    await nav(page, '视频处理', /\/process$/);
    await page.getByRole('button', { name: '选择视频' }).first().waitFor();
    assert.equal(await page.locator('tr.vp-row').count(), 0, "demo's files are gone");

    // demo, back again, still finds the journal: it was kept, only not shown to someone else.
    await signOut(page);
    await signInHere(page, DEMO);
    await nav(page, '批量下载', /\/batch$/);
    await resumeCard(page).getByText('上次批量下载未完成（1 条）').waitFor();
    assert.equal(await linkBox(page).inputValue(), '');
    assert.deepEqual(loads, [], 'the page was never reloaded');
    assertNoPageErrors(b);
  });
});
