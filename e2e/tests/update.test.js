'use strict';
// The update prompt against the test host's release check: a refused download (unsigned release),
// a forced update that only installing or quitting ends, a release without an address, and the
// check the settings page's "关于" section runs on request.
// Each case first checks the build offers the release check and fails with the reason if not.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');
const { startStack, REPO } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');
const { signIn, textOf, toastText, freshCloud, assertNoPageErrors } = require('../lib/ui');

const NOTES = '修复若干问题\n新增更新进度';
// How long the cloud holds an answer back so the page is seen waiting for it.
const HOLD_MS = budget(5000);
// How long something that must not happen (a prompt, a prompt closing) is watched for.
const QUIET_MS = budget(1000);

/** Waits until the prompt shows these versions, notes and buttons. */
async function expectPrompt(dialog, { current = '2.2.5', latest = '9.0.0', buttons = ['跳过此版本', '暂不更新', '立即更新'] } = {}) {
  await expectEventually(() => textOf(dialog.locator('.v-current')), current, 'the running version');
  await expectEventually(() => textOf(dialog.locator('.v-latest')), latest, 'the latest version');
  await expectEventually(() => buttonTexts(dialog), buttons, "the prompt's buttons");
}

/** What this build lacks for the update cases, or null when it has everything. */
async function missingHostSupport(page) {
  const status = await page.evaluate(async () => {
    const token = (window.__velmora && window.__velmora.token) || '';
    const r = await fetch('/local/ShellCheckForUpdate', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: '{}',
    });
    return r.status;
  });
  if (status === 404) return 'the test host has no ShellCheckForUpdate method yet';
  const stackSource = fs.readFileSync(path.join(__dirname, '..', 'lib', 'stack.js'), 'utf8');
  if (!stackSource.includes('VELMORA_TEST_RELEASE_BASE')) {
    return 'lib/stack.js does not point the release check at the development cloud (VELMORA_TEST_RELEASE_BASE)';
  }
  return null;
}

function buttonTexts(dialog) {
  return dialog.locator('.modal-foot button').allInnerTexts().then((l) => l.map((s) => s.trim()));
}

function promptDialog(page) {
  return page.getByRole('dialog').filter({ hasText: '发现新版本' });
}

/** True once nothing accepts connections on the host's port any more. */
function portClosed(base) {
  const { port } = new URL(base);
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: Number(port) });
    s.once('connect', () => {
      s.destroy();
      resolve(false);
    });
    s.once('error', () => resolve(true));
  });
}

describe('update prompt', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
  });
  afterEach(async (t) => {
    if (b) {
      if (t.passed === false) await screenshot(b.page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
      await b.close();
    }
  });

  it('an unsigned release: the prompt shows both versions and the notes, installing fails with the host text and the buttons come back', async (t) => {
    const { page } = b;
    await page.goto(stack.base + '/login');
    const missing = await missingHostSupport(page);
    assert.equal(missing, null);
    const release = await stack.cloud.call('POST', '/__admin/release', {
      body: {
        file: path.join(REPO, 'build', 'velmora-testhost-next'),
        key_file: path.join(REPO, 'build', 'update-test-key', 'release-test-key.pem'),
        version: '9.0.0.0',
      },
    });
    assert.notEqual(release.status, 404, 'the development cloud offers /__admin/release');
    assert.equal(release.json && release.json.code, 200, release.text);
    const data = release.json.data || {};
    const variants = data.variants || data;
    const entry = variants.unsigned;
    const url = typeof entry === 'string' ? entry : entry && entry.url;
    assert.ok(url, `no address for the unsigned variant in ${release.text}`);
    await stack.cloud.admin('POST', 'version', { version: '9.0.0', download_url: url, force_update: false, notes: NOTES });
    // Hold the refusal back long enough to see the prompt while it works.
    await stack.cloud.admin('POST', 'force', { path: new URL(url).pathname + '.sig', delay_ms: HOLD_MS });

    await page.reload();
    const dialog = promptDialog(page);
    await dialog.waitFor();
    await expectPrompt(dialog);
    await expectEventually(() => dialog.locator('.notes').evaluate((el) => el.textContent), NOTES, 'the notes');
    await expectEventually(async () => (await dialog.locator('.notes').innerText()).split('\n').length, 2, 'the line break is shown');
    await screenshot(page, 'update-prompt.png');

    await dialog.getByRole('button', { name: '立即更新' }).click();
    await dialog.getByRole('button', { name: '更新中...' }).waitFor();
    await expectEventually(() => dialog.getByRole('button', { name: '暂不更新' }).isDisabled(), true, '"暂不更新" while updating');
    await dialog.locator('.progress').waitFor();
    await screenshot(page, 'update-progress.png');

    assert.equal(await toastText(page, '更新失败：'), '更新失败：更新文件缺少签名（源站返回 404）');
    await dialog.getByRole('button', { name: '立即更新' }).waitFor();
    await expectEventually(() => dialog.getByRole('button', { name: '立即更新' }).isEnabled(), true, '"立即更新" after the failure');
    await expectEventually(() => dialog.getByRole('button', { name: '暂不更新' }).isEnabled(), true, '"暂不更新" after the failure');
    await expectEventually(() => dialog.locator('.progress').count(), 0, 'the progress bar after the failure');

    await dialog.getByRole('button', { name: '暂不更新' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assertNoPageErrors(b);
  });

  it('"关于" shows the running version; "检查更新" toasts when up to date, fails with the cloud text, and opens the prompt for a newer release even when skipped', async () => {
    const { page } = b;
    await signIn(page, stack);
    const missing = await missingHostSupport(page);
    assert.equal(missing, null);
    await page.locator('.sidebar .nav-item', { hasText: '设置' }).click();
    await page.waitForURL(/\/settings$/);
    const about = page.locator('section', { has: page.getByRole('heading', { name: '关于' }) });
    await about.getByText('当前版本 v2.2.5', { exact: true }).waitFor();
    const button = about.getByRole('button', { name: '检查更新' });

    // The cloud answers 2.2.5: nothing newer. Held back, so the button is seen waiting.
    await stack.cloud.admin('POST', 'force', { path: '/api/client/version', delay_ms: HOLD_MS });
    await button.click();
    await about.locator('button:disabled', { hasText: '检查更新' }).waitFor();
    assert.equal(await toastText(page, '当前已是最新版本'), '当前已是最新版本');
    await expectEventually(() => button.isEnabled(), true, '"检查更新" after the answer');
    await expectEventually(() => promptDialog(page).count(), 0, 'no prompt when nothing is newer');

    await stack.cloud.admin('POST', 'force', { path: '/api/client/version', code: 500, msg: '维护中' });
    await button.click();
    assert.equal(await toastText(page, '检查更新失败：'), '检查更新失败：维护中');

    // A version the user skipped earlier still shows when asked for.
    await page.evaluate(() => localStorage.setItem('update_skipped_version', '9.0.0'));
    await stack.cloud.admin('POST', 'version', { version: '9.0.0', download_url: 'https://release.invalid/velmora', force_update: false, notes: NOTES });
    await button.click();
    const dialog = promptDialog(page);
    await dialog.waitFor();
    await expectPrompt(dialog);
    await screenshot(page, 'update-about-check.png');
    await dialog.getByRole('button', { name: '暂不更新' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assertNoPageErrors(b);
  });

  it('a release without a download address shows no prompt', async (t) => {
    const { page } = b;
    await page.goto(stack.base + '/login');
    const missing = await missingHostSupport(page);
    assert.equal(missing, null);
    await stack.cloud.admin('POST', 'version', { version: '9.0.0', download_url: '', force_update: true, notes: NOTES });
    const checked = page.waitForResponse((r) => r.url().endsWith('/local/ShellCheckForUpdate'));
    await page.reload();
    await checked;
    // The page's own call may answer through the event stream: ask the host directly.
    const reply = await page.evaluate(async () => {
      const token = (window.__velmora && window.__velmora.token) || '';
      const r = await fetch('/local/ShellCheckForUpdate', {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
        body: '{}',
      });
      return r.json();
    });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.data.has_update, true);
    await holdsFor(() => promptDialog(page).count(), 0, 'prompts for a release without an address', QUIET_MS);
    assertNoPageErrors(b);
  });
});

describe('update prompt over a ready bridge', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await b?.close();
    await stack?.stop();
  });

  it('a host offering its own bridge object: the prompt on /login, its reported progress floored, 100 on success', async () => {
    b = await openBrowser(stack);
    const { page } = b;
    await page.addInitScript((notes) => {
      let report = () => {};
      let finish = () => {};
      window.__bridgeCalls = [];
      window.velmora = {
        updateCheck: async () => ({ hasUpdate: true, latest: '9.0.0', notes }),
        onUpdateProgress: (cb) => (report = cb),
        updateDownload: (...args) => {
          window.__bridgeCalls.push(['updateDownload', args.length]);
          return new Promise((resolve) => (finish = resolve));
        },
        updateInstall: async () => window.__bridgeCalls.push(['updateInstall', 0]),
      };
      window.__report = (p) => report(p);
      window.__finish = () => finish();
    }, NOTES + '\n<b>x</b>');
    await page.goto(stack.base + '/login');
    const dialog = promptDialog(page);
    await dialog.waitFor();
    // The running version comes from the host.
    await expectPrompt(dialog);
    await expectEventually(() => dialog.locator('.notes').evaluate((el) => el.textContent), NOTES + '\n<b>x</b>', 'the notes');
    await expectEventually(() => dialog.locator('.notes b').count(), 0, 'notes are text, never markup');

    await dialog.getByRole('button', { name: '立即更新' }).click();
    await dialog.getByRole('button', { name: '更新中...' }).waitFor();
    for (const [reported, shown] of [[12.9, '12%'], [64.5, '64%'], [140, '100%']]) {
      await page.evaluate((p) => window.__report(p), reported);
      await dialog.locator('.pct', { hasText: shown }).waitFor();
    }
    await page.evaluate(() => window.__finish());
    await dialog.locator('.pct', { hasText: '100%' }).waitFor();
    await expectEventually(() => dialog.getByRole('button', { name: '暂不更新' }).isDisabled(), true, '"暂不更新" after the download');
    await expectEventually(() => page.evaluate(() => window.__bridgeCalls), [['updateDownload', 0]], 'the calls on the bridge');
    assertNoPageErrors(b);
  });
});

describe('forced update prompt', () => {
  let stack;
  let b;

  before(async () => {
    stack = await startStack();
  });
  after(async () => {
    await b?.close();
    await stack?.stop();
  });

  it('offers only installing and "退出软件"; Escape and outside clicks do nothing; quitting ends the host', async (t) => {
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
    const { page } = b;
    await page.goto(stack.base + '/login');
    const missing = await missingHostSupport(page);
    assert.equal(missing, null);
    await stack.cloud.admin('POST', 'version', {
      version: '9.0.0',
      download_url: 'https://release.invalid/velmora',
      force_update: true,
      notes: NOTES,
    });
    await page.reload();
    const dialog = promptDialog(page);
    await dialog.waitFor();
    await expectEventually(() => buttonTexts(dialog), ['退出软件', '立即更新'], "the forced prompt's buttons");
    await expectEventually(() => dialog.getByRole('button', { name: '关闭' }).count(), 0, 'no close button');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await holdsFor(() => dialog.isVisible(), true, 'Escape and a click outside leave the prompt', QUIET_MS);
    await screenshot(page, 'update-forced.png');

    await dialog.getByRole('button', { name: '退出软件' }).click();
    await until(() => portClosed(stack.base), 'the host to stop serving after "退出软件"', budget(30000));
  });
});
