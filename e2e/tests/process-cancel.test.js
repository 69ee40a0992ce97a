'use strict';
// Cancelling processing on the real host: whatever was in flight ends "已取消", nothing half-made
// is left in the output folder, beside an in-place source or in the host's temporary folder, and
// no FFmpeg of the host keeps running.
const { after, before, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { sha256File: sha256, makeVideo, probeVideo: probe } = require('../lib/media');
const { UI_MS, budget } = require('../lib/budget');
const { until, expectEventually } = require('../lib/wait');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshotOnFailure } = require('../lib/artifacts');
const { signIn, freshCloud, assertNoPageErrors } = require('../lib/ui');

// A cancel ends the rows and kills the host's FFmpeg within these: the user sees it at once. The
// encodes run at background priority and the rest of a 30 s video takes far longer than this even
// on an idle machine, so a cancel that waited for the encode still fails; on a machine loaded well
// beyond its cores the page took more than 2 s (seen at load 35 on 15 cores).
const TIGHT_CANCEL_MS = budget(6000);
// Deep fission ends its loop too, between two variants at worst.
const TIGHT_FISSION_CANCEL_MS = budget(5000);
// Generous: the toolchain's installation, and an encode reaching a given point.
const INSTALL_MS = budget(180000);
const ENCODE_MS = budget(180000);

/** Processes running a program installed under `folder` (the host's FFmpeg and FFprobe). */
function programsRunningFrom(folder) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let exe;
    try {
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue; // gone, a zombie, or not ours
    }
    if (exe.startsWith(folder + path.sep)) found.push(`${pid} ${exe}`);
  }
  return found;
}

describe('cancelling processing', () => {
  let stack;
  let b;
  let videos;
  let midDir;
  let out;
  const sources = ['long1.mp4', 'long2.mp4', 'long3.mp4'];

  before(async () => {
    stack = await startStack({
      shell: (_cloudBase, dirs) => {
        videos = path.join(dirs.tmp, 'videos');
        midDir = path.join(dirs.tmp, 'mid');
        out = path.join(dirs.tmp, 'out');
        for (const d of [videos, midDir, out]) fs.mkdirSync(d);
        makeVideo(path.join(videos, sources[0]), '540x960', 30);
        for (const s of sources.slice(1)) fs.copyFileSync(path.join(videos, sources[0]), path.join(videos, s));
        makeVideo(path.join(midDir, 'mid.mp4'), '540x960', 6);
        return {
          pickDirectory: { 选择保存目录: out, 选择视频文件夹: midDir },
          pickFiles: sources.map((s) => path.join(videos, s)),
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

  const runtimeDialog = () => b.page.locator('.modal', { has: b.page.getByTestId('runtime-dialog') });

  /** The rows as the table shows them. */
  const rows = () =>
    b.page.$$eval('tr.vp-row', (trs) =>
      trs.map((tr) => ({ status: tr.dataset.status, pct: parseInt(tr.querySelector('.pct').textContent, 10), text: tr.innerText })),
    );

  async function openWithFiles(choice) {
    const { page } = b;
    await page.goto(stack.base + '/process');
    await page.getByRole('button', { name: '选择视频' }).first().click();
    await page.locator('.choice', { hasText: choice }).click();
  }

  async function cancelRun() {
    await b.page.getByRole('button', { name: '取消处理' }).click();
    await b.page.getByRole('dialog').filter({ hasText: '确定要取消处理吗？' }).getByRole('button', { name: '确认' }).click();
  }

  function assertNoHostProgramLeft() {
    return until(() => programsRunningFrom(stack.dirs.cache).length === 0, 'the host\'s FFmpeg to end', TIGHT_CANCEL_MS).catch(() => {
      assert.deepEqual(programsRunningFrom(stack.dirs.cache), [], 'FFmpeg of the host still running');
    });
  }

  it('installs the toolchain from the cloud', async () => {
    const { page } = b;
    await signIn(page, stack);
    await openWithFiles('支持多选，并且可以多次追加');
    await page.locator('tr.vp-row').nth(2).waitFor();
    await page.getByRole('button', { name: '开始处理' }).click();
    await runtimeDialog().getByRole('button', { name: '立即下载' }).click();
    await runtimeDialog().waitFor({ state: 'detached', timeout: INSTALL_MS });
    assert.deepEqual(fs.readdirSync(out), []);
  });

  const cases = [
    { name: 'save as, cancelled at 10 %', fileMode: 'saveas', at: 'ten percent' },
    { name: 'in place, cancelled at 10 %', fileMode: 'inplace', at: 'ten percent' },
    { name: 'save as, cancelled right after the start', fileMode: 'saveas', at: 'start' },
  ];
  for (const c of cases) {
    it(`three long videos, ${c.name}: two cancelled, one waiting, nothing left behind`, async (t) => {
      const { page } = b;
      const before = Object.fromEntries(sources.map((s) => [s, sha256(path.join(videos, s))]));
      await openWithFiles('支持多选，并且可以多次追加');
      await page.locator('select[data-field=file-mode]').selectOption(c.fileMode);
      await until(async () => (await rows()).length === 3 && (await rows()).every((r) => r.text.includes('540×960')), 'the rows and their sizes');

      let cancelledAt;
      if (c.at === 'start') {
        // Start and cancel from inside the page, as fast as the buttons appear: the cancel can
        // reach the host before it has registered the jobs.
        const ms = await page.evaluate(async (limit) => {
          const button = (text, root = document) => [...root.querySelectorAll('button')].find((x) => x.textContent.trim() === text)
          const next = async (find) => {
            const end = performance.now() + limit;
            for (;;) {
              const el = find();
              if (el) return el;
              if (performance.now() > end) throw new Error('button never appeared');
              await new Promise((r) => setTimeout(r, 0));
            }
          };
          const t0 = performance.now();
          button('开始处理').click();
          // "取消处理" appears as the run starts, after the toolchain check.
          (await next(() => button('取消处理'))).click();
          const t1 = performance.now();
          const dialog = () => [...document.querySelectorAll('.modal')].find((m) => m.textContent.includes('确定要取消处理吗？'));
          (await next(() => dialog() && button('确认', dialog()))).click();
          const t2 = performance.now();
          return { afterClick: t2 - t0, afterRunStart: t2 - t1 };
        }, UI_MS);
        t.diagnostic(`cancel confirmed ${ms.afterRunStart.toFixed(1)} ms after the run started (${ms.afterClick.toFixed(1)} ms after the click)`);
        cancelledAt = Date.now();
      } else {
        await page.getByRole('button', { name: '开始处理' }).click();
        await until(async () => {
          const r = await rows();
          return r.filter((x) => x.status === 'processing').length === 2 && r.some((x) => x.pct >= 10);
        }, 'a row at 10 %', ENCODE_MS);
        await cancelRun();
        cancelledAt = Date.now();
      }
      await until(async () => (await rows()).filter((r) => r.status === 'cancelled').length === 2, 'two cancelled rows', TIGHT_CANCEL_MS);
      t.diagnostic(`rows cancelled ${Date.now() - cancelledAt} ms after the confirmation`);
      // Each row's state with the word it shows for it.
      const shown = async () => (await rows()).map((x) => `${x.status} ${(/已取消|待处理/.exec(x.text) ?? ['-'])[0]}`);
      await expectEventually(shown, ['cancelled 已取消', 'cancelled 已取消', 'pending 待处理'], 'the rows');
      await page.getByRole('button', { name: '开始处理' }).waitFor();
      await assertNoHostProgramLeft();

      assert.deepEqual(fs.readdirSync(out), [], 'the output folder');
      assert.deepEqual(fs.readdirSync(videos).sort(), sources, 'the sources\' folder');
      for (const s of sources) assert.equal(sha256(path.join(videos, s)), before[s], s);
      await expectEventually(() => page.getByTestId('run-summary').innerText(), /本次处理：成功 0，跳过 0，失败 0，已取消 2/, 'the run summary');
      assertNoPageErrors(b);
    });
  }

  it('deep fission cancelled mid-way keeps only whole variants and no scratch file', async () => {
    const { page } = b;
    await openWithFiles('加载文件夹全部文件');
    await page.locator('tr.vp-row').first().waitFor();
    await page.locator('select[data-field=file-mode]').selectOption('saveas');
    await page.locator('input[data-field=fission]').check();
    await page.locator('input[data-field=fission-count]').fill('4');
    await page.locator('input[data-field=fission-count]').press('Tab');
    await page.locator('select[data-field=fission-mode]').selectOption('deep');
    await page.getByRole('button', { name: '开始处理' }).click();
    // Half the bar is the 720P base, then a quarter of the rest per variant: past 62 % the first
    // variant is in place and the second is being made.
    await until(async () => (await rows())[0].pct >= 63, 'the second variant', budget(300000));
    await cancelRun();
    await until(async () => (await rows())[0].status === 'cancelled', 'the cancelled row', TIGHT_FISSION_CANCEL_MS);
    await assertNoHostProgramLeft();

    const names = fs.readdirSync(out).sort();
    assert.ok(names.length >= 1 && names.length < 4, `outputs: ${names.join(', ')}`);
    const source = probe(path.join(midDir, 'mid.mp4'));
    names.forEach((n, i) => {
      assert.equal(n, `mid_拉伸720P_裂变${i + 1}.mp4`);
      const p = probe(path.join(out, n));
      assert.equal(`${p.width}×${p.height}`, '720×1280', n);
      assert.ok(Math.abs(p.duration - source.duration) < 0.25, `${n} lasts ${p.duration} s, the source ${source.duration} s`);
    });
    assert.deepEqual(fs.readdirSync(stack.dirs.hostTmp).filter((n) => n.startsWith('velmora-fission-')), []);
    assertNoPageErrors(b);
  });
});
