'use strict';
// Page-level steps shared by the tests.
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const { UI_MS } = require('./budget');
const { until } = require('./wait');

const DEMO = { username: 'demo', password: 'demo123456' };

async function signIn(page, stack, who = DEMO) {
  await page.goto(stack.base + '/login');
  await page.fill('#lg-user', who.username);
  await page.fill('#lg-pass', who.password);
  // The home page refreshes the user as it opens, more than once, and a page left while one of
  // those is under way signs the user out: wait until every one has ended, so no later step
  // (a reload, a page opened by its address) races them.
  const isRefresh = (r) => r.url().endsWith('/api/client/user/info');
  const open = new Set();
  const track = (r) => isRefresh(r) && open.add(r);
  const end = (r) => open.delete(r);
  page.on('request', track);
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  try {
    const refreshed = page.waitForResponse(isRefresh);
    await page.getByRole('button', { name: '立即登录' }).click();
    await page.waitForURL(/\/home$/);
    await refreshed;
    await until(() => open.size === 0, 'the user refreshes of the home page to end', UI_MS);
  } finally {
    page.off('request', track);
    page.off('requestfinished', end);
    page.off('requestfailed', end);
  }
}

/**
 * Waits for a toast whose text contains `text` and returns its full text. Each toast the document
 * showed answers one call, in order, so a second call waits for a second toast; one that has gone
 * again still counts (see recordToasts in browser.js).
 */
async function toastText(page, text, ms = UI_MS) {
  const found = await page.waitForFunction(
    (t) => {
      const hit = (window.__e2eToasts || []).find((x) => !x.taken && x.text.includes(t));
      if (!hit) return null;
      hit.taken = true;
      return hit.text;
    },
    text,
    { timeout: ms, polling: 50 },
  );
  return found.jsonValue();
}

/** How many toasts containing `text` this document has shown so far, whether waited for or not. */
const toastsShown = (page, text) => page.evaluate((t) => (window.__e2eToasts || []).filter((x) => x.text.includes(t)).length, text);

/** The trimmed text of a locator's element (waiting for it to be there). */
const textOf = async (locator) => (await locator.innerText()).trim();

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
 * a toast must never hide what the user is about to press. Measured once the toasts on screen
 * stand still: one sliding in or out is on its way, not where it stays.
 */
async function assertToastsCoverNoControl(page) {
  const measured = await page.waitForFunction(() => {
    const moving = [...document.querySelectorAll('.toast')].some((t) => t.getAnimations().length > 0);
    if (moving) return null;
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
  }, null, { polling: 50 });
  const overlaps = await measured.jsonValue();
  assert.ok(overlaps.toasts > 0, 'no toast on screen to check');
  assert.deepEqual(overlaps.overlaps, []);
}

function assertNoPageErrors(b) {
  const errors = b.consoleLines.filter((l) => l.startsWith('[pageerror]'));
  assert.deepEqual(errors, [], 'uncaught errors in the page');
}

module.exports = { DEMO, signIn, textOf, toastText, toastsShown, requestMark, requestsSince, freshCloud, freshDownloads, assertToastsCoverNoControl, assertNoPageErrors };
