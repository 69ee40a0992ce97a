'use strict';
// Page-level steps shared by the tests.
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');

const DEMO = { username: 'demo', password: 'demo123456' };

async function signIn(page, stack, who = DEMO) {
  await page.goto(stack.base + '/login');
  await page.fill('#lg-user', who.username);
  await page.fill('#lg-pass', who.password);
  // The home page refreshes the user as it opens; wait for that, so no later step races it.
  const refreshed = page.waitForResponse((r) => r.url().endsWith('/api/client/user/info'));
  await page.getByRole('button', { name: '立即登录' }).click();
  await page.waitForURL(/\/home$/);
  await refreshed;
}

/** Waits for a toast whose text contains `text`, and returns its full text. */
async function toastText(page, text) {
  const t = page.locator('.toast', { hasText: text }).first();
  await t.waitFor({ state: 'visible' });
  return (await t.innerText()).trim();
}

/** The highest request number in the cloud's log, to look only at what comes after it. */
async function requestMark(cloud) {
  const log = await cloud.admin('GET', 'requests');
  const list = Array.isArray(log) ? log : log.list || log.requests || [];
  return list.reduce((m, r) => Math.max(m, Number(r.seq) || 0), 0);
}

async function requestsSince(cloud, since, prefix) {
  const q = `requests?since=${since}` + (prefix ? `&path_prefix=${encodeURIComponent(prefix)}` : '');
  const log = await cloud.admin('GET', q);
  const list = Array.isArray(log) ? log : log.list || log.requests || [];
  return list.filter((r) => Number(r.seq) > since);
}

/** A cloud ready for a test: seeded state, no announcement in the way of the home page. */
async function freshCloud(cloud) {
  await cloud.admin('POST', 'reset');
  await cloud.admin('POST', 'announcement', { announcement: null });
}

/** A fresh cloud with unpaced media and an empty save folder, for the download pages' tests. */
async function freshDownloads(stack) {
  await freshCloud(stack.cloud);
  await stack.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
  for (const f of fs.readdirSync(stack.dirs.save)) fs.rmSync(path.join(stack.dirs.save, f), { recursive: true, force: true });
}

/**
 * Every visible toast lies clear of every visible control (buttons, links, fields) of the page:
 * a toast must never hide what the user is about to press.
 */
async function assertToastsCoverNoControl(page) {
  const overlaps = await page.evaluate(() => {
    const visible = (el) => {
      const r = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none';
    };
    const toasts = [...document.querySelectorAll('.toast')].filter(visible);
    const controls = [...document.querySelectorAll('button, a[href], input, select, textarea, [role=button]')].filter(
      (el) => visible(el) && !el.closest('.toast'),
    );
    const out = [];
    for (const t of toasts) {
      const a = t.getBoundingClientRect();
      for (const c of controls) {
        const b = c.getBoundingClientRect();
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
          out.push(`${t.innerText.trim()} covers ${c.tagName.toLowerCase()} "${(c.innerText || c.getAttribute('aria-label') || c.getAttribute('placeholder') || '').trim()}"`);
        }
      }
    }
    return { overlaps: out, toasts: toasts.length };
  });
  assert.ok(overlaps.toasts > 0, 'no toast on screen to check');
  assert.deepEqual(overlaps.overlaps, []);
}

function assertNoPageErrors(b) {
  const errors = b.consoleLines.filter((l) => l.startsWith('[pageerror]'));
  assert.deepEqual(errors, [], 'uncaught errors in the page');
}

module.exports = { DEMO, signIn, toastText, requestMark, requestsSince, freshCloud, freshDownloads, assertToastsCoverNoControl, assertNoPageErrors };
