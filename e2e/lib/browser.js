'use strict';
// Debian's Chromium, headless, with a fresh profile per call (or a given one, kept on close, to open
// again later), carrying the window cookie that makes the host inject its access token into the
// start page.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { UI_MS, budget } = require('./budget');

const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Runs in every document before its own scripts: keeps the text of every toast the page shows, in
 * order, so a test finds one that came and went while it was busy elsewhere (a toast stays three
 * seconds, and a loaded machine can take that between two steps).
 */
function recordToasts() {
  const shown = [];
  Object.defineProperty(window, '__e2eToasts', { value: shown });
  const take = (node) => {
    if (node.nodeType !== 1) return;
    const found = node.matches('.toast') ? [node] : [...node.querySelectorAll('.toast')];
    for (const t of found) shown.push({ text: t.textContent.trim(), taken: false });
  };
  new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(take))).observe(document, { childList: true, subtree: true });
}

async function openBrowser(stack, { width = 1280, height = 820, profileDir = null } = {}) {
  const profile = profileDir || fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width, height },
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
    timeout: budget(120000),
  });
  await context.addInitScript(recordToasts);
  await context.addCookies([
    { name: 'velmora_window', value: stack.secret, url: stack.base, httpOnly: true, sameSite: 'Strict' },
  ]);
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(UI_MS);
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`[${m.type()}] ${m.text()}`));
  page.on('pageerror', (e) => consoleLines.push(`[pageerror] ${e.message}`));
  return {
    context,
    page,
    consoleLines,
    async close() {
      await context.close().catch(() => {});
      if (!profileDir) fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { openBrowser, FLAGS };
