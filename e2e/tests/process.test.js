'use strict';
// The processing page against the real host: the toolchain prompt and its installation from the
// cloud's archives, two videos processed with the default parameters, a folder's videos, fission.
const { after, before, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { sha256File: sha256, makeVideo, dimensions } = require('../lib/media');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot, screenshotOnFailure } = require('../lib/artifacts');
const { collectEvents } = require('../lib/events');
const { signIn, textOf, toastText, toastsShown, freshCloud, assertNoPageErrors } = require('../lib/ui');

// Generous deadlines: a trace, the toolchain's installation, an encode, a deep fission.
const TRACE_MS = budget(60000);
const INSTALL_MS = budget(180000);
const ENCODE_MS = budget(180000);
const FISSION_MS = budget(300000);
// How long something that must not happen (a toast, a second dialog) is watched for.
const QUIET_MS = budget(1500);

describe('processing page', () => {
  let stack;
  let b;
  let videos;
  let tree;
  let out;

  before(async () => {
    stack = await startStack({
      shell: (cloudBase, dirs) => {
        videos = path.join(dirs.tmp, 'videos');
        tree = path.join(dirs.tmp, 'tree');
        out = path.join(dirs.tmp, 'out');
        fs.mkdirSync(videos);
        fs.mkdirSync(tree);
        fs.mkdirSync(out);
        makeVideo(path.join(videos, 'a.mp4'), '540x960', 2);
        makeVideo(path.join(videos, 'b.mov'), '1920x1080', 2);
        return {
          pickDirectory: { 选择保存目录: out, 选择视频文件夹: tree },
          pickFiles: [path.join(videos, 'a.mp4'), path.join(videos, 'b.mov')],
          clipboard: `${cloudBase}/v.douyin.com/demoBig03/`,
        };
      },
    });
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
  });
  after(async () => {
    await b?.close();
    await stack?.stop();
  });
  afterEach(async (t) => {
    await screenshotOnFailure(t, b.page);
  });

  const dialog = () => b.page.locator('.modal', { has: b.page.getByTestId('runtime-dialog') });

  async function localCall(method, body = {}) {
    return b.page.evaluate(
      async ([m, bd]) => {
        const res = await fetch('/local/' + m, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + window.__velmora.token },
          body: JSON.stringify(bd),
        });
        return res.json();
      },
      [method, body],
    );
  }

  it('asks for the toolchain, survives a failed and a cancelled download, then installs it', async () => {
    const { page } = b;
    await signIn(page, stack);
    await page.goto(stack.base + '/process');
    await page.getByRole('button', { name: '选择视频' }).first().click();
    await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
    await page.locator('tr.vp-row').nth(1).waitFor();
    await page.getByRole('button', { name: '开始处理' }).click();
    await dialog().getByText('需要音视频处理插件').waitFor();
    await dialog().getByText('首次使用视频处理功能，需要下载音视频处理插件，下载后无需重复获取').waitFor();

    // Both archives (and their mirrors) missing.
    await stack.cloud.admin('POST', 'force', { path: '/static/runtime*', count: 100, status: 404 });
    await dialog().getByRole('button', { name: '立即下载' }).click();
    assert.match(await toastText(page, '音视频处理插件安装失败'), /音视频处理插件安装失败，请重试/);
    await dialog().getByText('下载失败，请检查网络后重试').waitFor();
    await stack.cloud.admin('DELETE', 'force');

    // A user's cancel mid-install is no failure.
    const failures = await toastsShown(page, '安装失败');
    await stack.cloud.admin('POST', 'force', { path: '/static/runtime*', method: 'GET', count: 100, rate_bytes_per_sec: 8192 });
    await dialog().getByRole('button', { name: '立即下载' }).click();
    await dialog().getByText('正在下载音视频处理插件，请稍候').waitFor();
    await dialog().getByRole('button', { name: '取消' }).click();
    await dialog().waitFor({ state: 'detached' });
    await holdsFor(() => toastsShown(page, '安装失败'), failures, 'failure toasts after the cancel', QUIET_MS);
    await stack.cloud.admin('DELETE', 'force');

    // Paced so the bar moves through several values.
    await stack.cloud.admin('POST', 'force', { path: '/static/runtime*', method: 'GET', count: 100, rate_bytes_per_sec: 24576 });
    await page.getByRole('button', { name: '开始处理' }).click();
    await dialog().getByRole('button', { name: '立即下载' }).waitFor();
    await expectEventually(() => dialog().getByText('下载失败，请检查网络后重试').count(), 0, 'the last failure in the dialog opened again');
    await dialog().getByRole('button', { name: '立即下载' }).click();
    const seen = [];
    let shot = false;
    await until(async () => {
      const bar = dialog().getByRole('progressbar');
      if ((await bar.count()) === 0) return (await dialog().count()) === 0;
      const v = Number(await bar.getAttribute('aria-valuenow').catch(() => NaN));
      if (Number.isFinite(v) && seen[seen.length - 1] !== v) seen.push(v);
      if (!shot && v > 20) {
        shot = true;
        await screenshot(page, 'process-runtime-installing');
      }
      return false;
    }, 'the install dialog to close', INSTALL_MS);
    await stack.cloud.admin('DELETE', 'force');
    const between = seen.filter((v) => v > 0 && v < 100);
    assert.ok(between.length >= 3, `progress values seen: ${seen.join(',')}`);
    assert.deepEqual([...seen].sort((x, y) => x - y), seen, 'progress never decreases');
    const status = await localCall('VideoRuntimeStatus');
    assert.equal(status.data.ready, true);
    assertNoPageErrors(b);
  });

  it('processes two videos with the defaults', async () => {
    const { page } = b;
    const events = collectEvents(stack.base, await page.evaluate(() => window.__velmora.token), 'vp:process:progress');
    await events.ready;
    try {
      await page.goto(stack.base + '/process');
      // A fresh page load starts with an empty list.
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
      await page.locator('tr.vp-row').nth(1).waitFor();
      await until(async () => (await page.locator('tr.vp-row').nth(1).innerText()).includes('横屏'), 'the local probe');
      await expectEventually(() => page.locator('tr.vp-row').nth(0).innerText(), /竖屏/, 'the first row');
      // The planned output sizes: a is enlarged, b is already within range and shape.
      const outSizes = () => page.locator('tr.vp-row td.out-size').allInnerTexts();
      await expectEventually(outSizes, ['720×1280', '不变'], 'the planned sizes');
      await page.getByRole('button', { name: '开始处理' }).click();
      await until(async () => (await page.locator('tr.vp-row[data-status=success]').count()) === 2, 'both rows to finish', ENCODE_MS);
      const counts = () => page.getByTestId('process-counts').innerText();
      await expectEventually(counts, (c) => /总数\s*2/.test(c) && /完成\s*2/.test(c), 'the counts');
      await expectEventually(() => page.locator('tr.vp-row').nth(0).innerText(), /已完成/, 'the first row');
      const a = path.join(out, 'a_拉伸720P.mp4');
      // A file that needs nothing is copied under its own kind (.mov stays .mov).
      const bOut = path.join(out, 'b.mov');
      assert.deepEqual(fs.readdirSync(out).sort(), ['a_拉伸720P.mp4', 'b.mov']);
      assert.equal(dimensions(a), '720,1280');
      assert.equal(sha256(bOut), sha256(path.join(videos, 'b.mov')));
      // Only the encode reports progress; b is copied as it is.
      await expectEventually(() => [...new Set(events.frames.map((e) => e.id))], (ids) => ids.includes('vp1'), 'the progress ids seen');
      // The run's summary: nothing failed, so no failure list to copy.
      const summary = page.getByTestId('run-summary');
      await expectEventually(() => summary.innerText(), (t) => /本次处理：成功 2，跳过 0，失败 0/.test(t) && !/已取消/.test(t), 'the run summary');
      await expectEventually(() => summary.getByRole('button', { name: '复制失败清单' }).count(), 0, 'no failure list to copy');
      await screenshot(page, 'process-after-run');

      // "查看" asks the host to open the output's location.
      const posted = [];
      await page.route('**/local/OpenFileLocation', async (route) => {
        posted.push(JSON.parse(route.request().postData() || '{}'));
        await route.fulfill({ contentType: 'application/json', body: '{"ok":true,"data":null}' });
      });
      await page.locator('tr.vp-row').nth(0).getByRole('button', { name: '查看' }).click();
      await until(() => posted.length === 1, 'OpenFileLocation');
      assert.deepEqual(posted[0], { path: a });
      // The summary opens the folder at the run's last output, whichever of the two that was.
      await summary.getByRole('button', { name: '打开输出文件夹' }).click();
      await until(() => posted.length === 2, 'OpenFileLocation from the summary');
      assert.ok([a, bOut].includes(posted[1].path), `opened ${posted[1].path}`);
      await page.unroute('**/local/OpenFileLocation');

      // "720P", the same files again: finished rows go back to waiting, outputs take free names.
      await page.locator('select[data-field=resolution]').selectOption('720P');
      await expectEventually(outSizes, ['720×1280', '1280×720'], 'the planned sizes at 720P');
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
      await until(async () => (await page.locator('tr.vp-row[data-status=pending]').count()) === 2, 'the rows to wait again');
      await expectEventually(() => page.locator('tr.vp-row').count(), 2, 'the rows, the same two');
      await page.getByRole('button', { name: '开始处理' }).click();
      // A new start drops the last run's summary.
      await page.getByTestId('run-summary').waitFor({ state: 'detached' });
      await until(async () => (await page.locator('tr.vp-row[data-status=success]').count()) === 2, 'the 720P run', ENCODE_MS);
      await expectEventually(() => page.getByTestId('run-summary').innerText(), /本次处理：成功 2，跳过 0，失败 0/, 'the run summary');
      assert.equal(dimensions(path.join(out, 'a_拉伸720P (1).mp4')), '720,1280');
      assert.equal(dimensions(path.join(out, 'b_720P.mp4')), '1280,720');
      assertNoPageErrors(b);
    } finally {
      await events.stop();
    }
  });

  it('adds a folder\'s videos in walk order, sums up the run with its failure, toasts an empty folder', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    // Names sorted, each folder walked where it stands; only video kinds; z.mkv is no video inside.
    fs.copyFileSync(path.join(videos, 'b.mov'), path.join(tree, 'b.mov'));
    fs.mkdirSync(path.join(tree, 'm'));
    fs.copyFileSync(path.join(videos, 'a.mp4'), path.join(tree, 'm', 'a.mp4'));
    fs.writeFileSync(path.join(tree, 'n.txt'), 'notes');
    fs.writeFileSync(path.join(tree, 'z.mkv'), 'not a video at all');
    const broken = path.join(tree, 'z.mkv');
    const pickFolder = async () => {
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.locator('.choice', { hasText: '加载文件夹全部文件' }).click();
    };

    await page.goto(stack.base + '/process');
    await pickFolder();
    await page.locator('tr.vp-row').nth(2).waitFor();
    await expectEventually(
      () => page.$$eval('tr.vp-row td.name', (tds) => tds.map((td) => td.title)),
      [path.join(tree, 'b.mov'), path.join(tree, 'm', 'a.mp4'), broken],
      'the rows in walk order',
    );
    await page.getByRole('button', { name: '开始处理' }).click();
    await until(async () => (await page.locator('tr.vp-row[data-status=success], tr.vp-row[data-status=failed]').count()) === 3, 'the run', ENCODE_MS);
    await page.getByRole('button', { name: '开始处理' }).waitFor();
    await expectEventually(() => page.locator('tr.vp-row').nth(2).getAttribute('data-status'), 'failed', 'the row of z.mkv');

    const summary = page.getByTestId('run-summary');
    await expectEventually(() => summary.innerText(), /本次处理：成功 2，跳过 0，失败 1(?!，已取消)/, 'the run summary');
    await expectEventually(() => summary.locator('.failures li .name').allInnerTexts(), ['z.mkv'], 'the failure list');
    const shown = await expectEventually(() => textOf(summary.locator('.failures li .error')), (t) => t.length > 0, 'the failure text');
    // The scripted clipboard also feeds a later paste: put its text back afterwards.
    const clipboard = (await localCall('ShellClipboardRead')).data;
    await summary.getByRole('button', { name: '复制失败清单' }).click();
    assert.match(await toastText(page, '已复制失败清单'), /已复制失败清单/);
    const copied = await localCall('ShellClipboardRead');
    await localCall('ShellClipboardWrite', { text: clipboard });
    assert.equal(copied.ok, true);
    assert.ok(!copied.data.includes('\n'), 'one line for one failure');
    const [copiedPath, copiedText] = copied.data.split('\t');
    assert.equal(copiedPath, broken);
    const oneSpace = (x) => x.replace(/\s+/g, ' ').trim();
    assert.equal(oneSpace(copiedText), oneSpace(shown));

    // The same folder, now without videos: a toast, and the list stays as it was.
    fs.rmSync(tree, { recursive: true, force: true });
    fs.mkdirSync(tree);
    fs.writeFileSync(path.join(tree, 'n.txt'), 'notes');
    await pickFolder();
    assert.match(await toastText(page, '所选文件夹没有视频文件'), /所选文件夹没有视频文件/);
    await expectEventually(() => page.locator('tr.vp-row').count(), 3, 'the rows, as they were');

    // Clearing the list drops the summary with it.
    await page.getByRole('button', { name: '清空列表' }).click();
    await page.getByRole('dialog').filter({ hasText: '确定清空当前文件列表吗？' }).getByRole('button', { name: '确认' }).click();
    await page.locator('tr.vp-row').first().waitFor({ state: 'detached' });
    await expectEventually(() => summary.count(), 0, 'the summary after clearing');
    assertNoPageErrors(b);
  });

  it('offers an update of an installed toolchain, once, and not to a signed-out user', async () => {
    const { page } = b;
    await stack.cloud.admin('POST', 'runtime', { version: '99.0' });
    try {
      // The dialog covers the page, so routes change through the app's router.
      const go = (to) => page.evaluate((t) => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(t), to);
      await page.goto(stack.base + '/home');
      await page.getByTestId('auto-convert').waitFor();
      await dialog().getByText('更新音视频处理插件').waitFor();
      await dialog().getByText('音视频处理插件有新版本，更新后即可继续使用').waitFor();
      await dialog().getByRole('button', { name: '立即更新' }).waitFor();
      // Kept-alive home, batch and processing pages each hold a panel: still one dialog.
      await go('/process');
      await page.waitForURL(/\/process$/);
      // A second dialog would come with a panel's own check: watch for it a while on each page.
      const dialogs = () => page.getByTestId('runtime-dialog').count();
      await page.getByRole('button', { name: '开始处理' }).waitFor({ state: 'attached' });
      await holdsFor(dialogs, 1, 'update dialogs on the processing page', QUIET_MS);
      await go('/home');
      await page.waitForURL(/\/home$/);
      await holdsFor(dialogs, 1, 'update dialogs back on the home page', QUIET_MS);
      // The batch page holds the card too.
      await go('/batch');
      await page.waitForURL(/\/batch$/);
      await page.getByText('视频转换').first().waitFor();
      await holdsFor(dialogs, 1, 'update dialogs on the batch page', QUIET_MS);
      await page.reload();
      await dialog().getByText('更新音视频处理插件').waitFor();
      await dialog().getByRole('button', { name: '取消' }).click();
      await dialog().waitFor({ state: 'detached' });

      await page.evaluate(() => localStorage.clear());
      await page.goto(stack.base + '/login');
      await page.locator('#lg-user').waitFor();
      await holdsFor(() => page.getByTestId('runtime-dialog').count(), 0, 'update dialogs for a signed-out user', budget(2000));
      assertNoPageErrors(b);
    } finally {
      await stack.cloud.admin('POST', 'runtime', { version: null });
    }
  });

  it('converts the home page download after it lands', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    await signIn(page, stack);
    await page.getByTestId('auto-convert').waitFor();
    await page.locator('input[data-field=auto-process]').check();
    await page.getByTestId('auto-convert').locator('select[data-field=resolution]').selectOption('720P-2K');
    await page.getByTestId('auto-convert').locator('input[data-field=output-dir]').click();
    await until(async () => (await page.getByTestId('auto-convert').locator('input[data-field=output-dir]').inputValue()) === out, 'the output folder');
    await page.getByRole('button', { name: '粘贴' }).click();
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await page.locator('.status.success').waitFor({ timeout: TRACE_MS });
    // Hold back one range so the download phase is on screen long enough to be seen.
    await stack.cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', delay_ms: budget(3000), count: 1 });
    await page.getByRole('button', { name: '下载视频' }).click();
    const dl = page.getByRole('dialog').filter({ hasText: '正在保存' });
    await dl.getByText('下载中').waitFor();
    await dl.getByText('视频转换中...').waitFor({ timeout: TRACE_MS });
    // The single download reports success once its conversion is over.
    await toastText(page, '下载成功', ENCODE_MS);
    await page.getByRole('button', { name: '查看结果' }).waitFor({ timeout: ENCODE_MS });
    assert.equal(await toastsShown(page, '视频转换成功'), 0, 'a toast of its own for the conversion');
    const converted = fs.readdirSync(out).filter((f) => f.includes('_拉伸720P'));
    assert.equal(converted.length, 1, `files: ${fs.readdirSync(out).join(', ')}`);
    assert.equal(dimensions(path.join(out, converted[0])), '720,1280');
    await screenshot(page, 'home-auto-convert');
    assertNoPageErrors(b);
  });

  it('converts the home page download in place: the download is replaced by its converted file', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    await page.goto(stack.base + '/home');
    const card = page.getByTestId('auto-convert');
    await card.locator('input[data-field=auto-process]').check();
    await card.locator('select[data-field=resolution]').selectOption('720P-2K');
    await card.locator('select[data-field=file-mode]').selectOption('直接处理');
    try {
      await page.getByRole('button', { name: '粘贴' }).click();
      await page.getByRole('button', { name: '溯源', exact: true }).click();
      await page.locator('.status.success').waitFor({ timeout: TRACE_MS });
      await page.getByRole('button', { name: '下载视频' }).click();
      await toastText(page, '下载成功', ENCODE_MS);
      await page.getByRole('button', { name: '查看结果' }).waitFor({ timeout: ENCODE_MS });
      const files = fs.readdirSync(out);
      assert.equal(files.length, 1, `files: ${files.join(', ')}`);
      assert.match(files[0], /_拉伸720P\.mp4$/);
      assert.equal(dimensions(path.join(out, files[0])), '720,1280');
    } finally {
      await card.locator('select[data-field=file-mode]').selectOption('文件另存');
    }
    assertNoPageErrors(b);
  });

  it('converts each batch download: the "转换" column and its counts, and a failed conversion with its text', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    const { links } = await stack.cloud.admin('GET', 'links?count=3&sample=landscape-fast');
    await page.evaluate(() => localStorage.setItem('dl_settings', JSON.stringify({ concurrency: 2, chunks: 4 })));
    await page.goto(stack.base + '/batch');
    const card = page.getByTestId('auto-convert');
    await card.locator('input[data-field=auto-process]').check();
    await card.locator('select[data-field=resolution]').selectOption('720P-2K');
    await card.locator('select[data-field=file-mode]').selectOption('文件另存');
    await card.locator('input[data-field=output-dir]').click();
    await until(async () => (await card.locator('input[data-field=output-dir]').inputValue()) === out, 'the output folder');

    const summary = async () => (await page.locator('.summary-line').innerText()).replace(/\s+/g, ' ').trim();
    const convertCells = () => page.locator('table.tasks tbody tr td:nth-last-child(2)').allInnerTexts();
    const box = page.getByPlaceholder('粘贴多个视频链接，每行一个...');
    await box.fill(links.slice(0, 2).map((l) => l.share_text).join('\n'));
    await page.getByRole('button', { name: '开始下载' }).click();
    await until(async () => (await summary()).startsWith('总数 2 下载中 0 溯源成功 2 转换成功 2 转换失败 0 失败 0'), 'both converted', ENCODE_MS);
    await expectEventually(convertCells, ['成功', '成功'], 'the "转换" column');
    const converted = fs.readdirSync(out).filter((f) => f.includes('_拉伸720P'));
    assert.equal(converted.length, 2, `files: ${fs.readdirSync(out).join(', ')}`);
    for (const f of converted) assert.equal(dimensions(path.join(out, f)), '1280,720', f);
    await screenshot(page, 'batch-auto-convert');

    // An output "folder" that is a file: the download succeeds, its conversion fails with a text.
    const notAFolder = path.join(out, 'not-a-folder');
    fs.writeFileSync(notAFolder, 'x');
    const kept = await page.evaluate(() => localStorage.getItem('vp_params'));
    await page.evaluate((dir) => {
      const p = JSON.parse(localStorage.getItem('vp_params'));
      localStorage.setItem('vp_params', JSON.stringify({ ...p, outputDir: dir }));
    }, notAFolder);
    try {
      const refreshed = page.waitForResponse((r) => r.url().includes('/api/client/user/info'));
      await page.reload();
      await refreshed;
      await box.fill(links[2].share_text);
      await page.getByRole('button', { name: '开始下载' }).click();
      await until(async () => (await summary()).startsWith('总数 1 下载中 0 溯源成功 1 转换成功 0 转换失败 1 失败 0'), 'the failed conversion', ENCODE_MS);
      await page.locator('table.tasks tbody tr td button', { hasText: '失败' }).click();
      const errorText = () => textOf(page.getByRole('dialog').filter({ hasText: '错误信息' }).locator('.error-text'));
      await expectEventually(errorText, (t) => t.length > 0 && t !== '未知错误', 'the conversion error');
      await page.getByRole('dialog').filter({ hasText: '错误信息' }).getByRole('button', { name: '关闭' }).last().click();
    } finally {
      await page.evaluate((v) => localStorage.setItem('vp_params', v), kept);
      // A page left while its first user refresh is in flight signs the user out: wait for it.
      const refreshed = page.waitForResponse((r) => r.url().includes('/api/client/user/info'));
      await page.reload();
      await refreshed;
      fs.rmSync(notAFolder, { force: true });
    }
    assertNoPageErrors(b);
  });

  it('fission: three fast variants, each different and unscaled', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    await page.goto(stack.base + '/process');
    await page.locator('select[data-field=resolution]').selectOption('不处理');
    await page.locator('select[data-field=pad]').selectOption({ label: '不处理' });
    await page.locator('input[data-field=fission]').check();
    await page.locator('input[data-field=fission-count]').fill('3');
    await page.locator('input[data-field=fission-count]').press('Tab');
    await page.locator('select[data-field=fission-mode]').selectOption('fast');
    await page.getByRole('button', { name: '选择视频' }).first().click();
    await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
    await page.locator('tr.vp-row').nth(1).waitFor();
    // Only a.mp4: b leaves the list.
    await page.locator('tr.vp-row').nth(1).getByRole('button', { name: '移除' }).click();
    await until(async () => (await page.locator('tr.vp-row td.out-size').innerText()) === '不变 ×3', 'the preview of three variants');
    await expectEventually(() => page.locator('tr.vp-row').count(), 1, 'the rows: a.mp4 alone');
    await page.getByRole('button', { name: '开始处理' }).click();
    await until(async () => (await page.locator('tr.vp-row[data-status=success]').count()) === 1, 'the fission', ENCODE_MS);
    await expectEventually(() => page.locator('tr.vp-row').nth(0).innerText(), /已完成（3 份）/, 'the row');
    const names = ['a_裂变1.mp4', 'a_裂变2.mp4', 'a_裂变3.mp4'];
    assert.deepEqual(fs.readdirSync(out).sort(), names);
    const sums = new Set(names.map((n) => sha256(path.join(out, n))));
    assert.equal(sums.size, 3);
    for (const n of names) assert.equal(dimensions(path.join(out, n)), '540,960');
    assertNoPageErrors(b);
  });

  it('fission: two deep variants at the default size, each different', async () => {
    const { page } = b;
    for (const f of fs.readdirSync(out)) fs.rmSync(path.join(out, f), { force: true });
    await page.goto(stack.base + '/process');
    await page.locator('select[data-field=resolution]').selectOption('720P-2K');
    await page.locator('select[data-field=pad]').selectOption({ label: '自动' });
    await page.locator('input[data-field=fission]').check();
    await page.locator('input[data-field=fission-count]').fill('2');
    await page.locator('input[data-field=fission-count]').press('Tab');
    await page.locator('select[data-field=fission-mode]').selectOption('deep');
    await page.getByRole('button', { name: '选择视频' }).first().click();
    await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
    await page.locator('tr.vp-row').nth(1).waitFor();
    await page.locator('tr.vp-row').nth(1).getByRole('button', { name: '移除' }).click();
    await until(async () => (await page.locator('tr.vp-row td.out-size').innerText()) === '720×1280 ×2', 'the preview of two variants');
    await page.getByRole('button', { name: '开始处理' }).click();
    await until(async () => (await page.locator('tr.vp-row[data-status=success]').count()) === 1, 'the deep fission', FISSION_MS);
    await expectEventually(() => page.locator('tr.vp-row').nth(0).innerText(), /已完成（2 份）/, 'the row');
    const names = ['a_拉伸720P_裂变1.mp4', 'a_拉伸720P_裂变2.mp4'];
    assert.deepEqual(fs.readdirSync(out).sort(), names);
    assert.notEqual(sha256(path.join(out, names[0])), sha256(path.join(out, names[1])));
    for (const n of names) assert.equal(dimensions(path.join(out, n)), '720,1280');
    assertNoPageErrors(b);
  });
});
