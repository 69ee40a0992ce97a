'use strict';
// Steps on the batch page shared by its tests.
const { signIn } = require('./ui');
const { budget } = require('./budget');
const { expectEventually } = require('./wait');

const DEMO_ID = 10001;
// A paced run must end well inside this, even on a loaded machine.
const RUN_MS = budget(90000);

/** Signs in, names files by post id alone (so each name is known), sets the concurrency, opens /batch. */
async function openBatch(page, stack, concurrency) {
  await signIn(page, stack);
  await page.evaluate(
    ({ id, concurrency }) => {
      localStorage.setItem(`filename_config_${id}`, JSON.stringify({ order: ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title'], enabled: ['aweme_id'] }));
      localStorage.setItem('dl_settings', JSON.stringify({ concurrency, chunks: 4 }));
    },
    { id: DEMO_ID, concurrency },
  );
  await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
  await page.waitForURL(/\/batch$/);
}

const linkBox = (page) => page.getByPlaceholder('粘贴多个视频链接，每行一个...');

/** Pastes the text into the box and presses "开始下载". */
async function startBatch(page, text) {
  await linkBox(page).fill(text);
  await page.getByRole('button', { name: '开始下载' }).click();
}

/** The status texts of the rows, in table order. */
const statuses = (page) => page.locator('table.tasks tbody td.status').allInnerTexts();

/** Waits until the rows' status texts, in table order, are `expected`. */
const expectStatuses = (page, expected) => expectEventually(() => statuses(page), expected, "the rows' statuses");

/** Waits until the table holds `total` rows and each has ended (done, failed or cancelled). */
async function waitSettled(page, total, ms = RUN_MS) {
  await page.waitForFunction(
    (n) => {
      const cells = [...document.querySelectorAll('table.tasks tbody td.status')];
      return cells.length === n && cells.every((c) => ['success', 'failed', 'cancelled'].includes(c.dataset.status));
    },
    total,
    { timeout: ms },
  );
}

module.exports = { DEMO_ID, RUN_MS, openBatch, linkBox, startBatch, statuses, expectStatuses, waitSettled };
