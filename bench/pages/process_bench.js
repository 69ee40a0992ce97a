#!/usr/bin/env node
'use strict';
// The processing page's table with 500 rows beside the same rows as plain HTML. Run by hand:
//
//   node bench/pages/process_bench.js [--rounds 3] [--rows 500] [--frames 400] [--no-encode] [--long-seconds 60]
//                                    [--no-backdrop-blur]  (diagnosis: the page's dialogs without their blur)
//                                    [--profile]  (diagnosis: the functions with the most self time while rows are added)
//
// Needs `npm ci` in e2e/ (playwright-core), Debian's Chromium and ffmpeg, and the built test host
// (build/velmora-testhost, or VELMORA_TESTHOST). One small MP4 is made with ffmpeg and copied
// under distinct names into one folder, which the scripted shell answers to "选择视频文件夹".
// Per round, alternating:
// - the page: /process loaded afresh, "选择视频" → "选择文件夹"; from the folder answer reaching the
//   page (the last chunk of the event stream carrying its paths) to the 500 rows painted, and to
//   the last probe answer painted; the main thread's long tasks in between; then the table
//   scrolled by 40 px per animation frame for 400 frames, the frame intervals recorded;
// - the peer, bench/pages/static_table.html in the same browser: the rows the page showed, built
//   as plain HTML and painted (timed the same way), then scrolled the same way.
// Then, once (unless --no-encode), under load: two 60 s 1080×1920 copies processed at "720P" ahead
// of the 500 rows (the toolchain installed first from the cloud through the page's own dialog),
// the table scrolled the same way while both encode, and the "取消处理" confirmation opened and
// dismissed 20 times, click to paint from Event Timing (the longest entry per interaction); the
// peer does the same beside two `ffmpeg -f lavfi -i testsrc2=s=1280x720:r=30 -c:v libx264 -preset
// medium -f null -` started here.
// Printed: medians over the rounds of build-and-paint, scroll p95 and frames over 50 ms, and the
// ratios against the goals.
const { argValue, median, percentile } = require('../lib/stats');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const REPO = path.resolve(__dirname, '..', '..');
const { startStack } = require(path.join(REPO, 'e2e', 'lib', 'stack.js'));
const { openBrowser } = require(path.join(REPO, 'e2e', 'lib', 'browser.js'));
const { signIn, freshCloud } = require(path.join(REPO, 'e2e', 'lib', 'ui.js'));

const PEER = pathToFileURL(path.join(__dirname, 'static_table.html')).href;
const FOLDER_MARK = 'vpbench-videos';
const GOALS = { paintRatio: 2.5, p95Ratio: 1.2, overExtraPct: 1, longTaskMs: 50, interactionP90: 100, interactionRatio: 1.3, interactionMax: 200 };
// Event Timing reports only entries at least this long; shorter interactions count as this much.
const EVENT_THRESHOLD = 16;

const f1 = (x) => x.toFixed(1);

/**
 * Runs before the page's own scripts: notes when the event stream delivers a chunk naming the
 * bench folder (the folder dialog's answer; probe answers carry no paths), when the first row
 * appears, and every long task.
 */
function instrument(mark) {
  window.__vb = { answerAt: 0, firstRowAt: 0, longTasks: [], events: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (!e.interactionId) continue;
      window.__vb.events.push({
        id: e.interactionId,
        duration: e.duration,
        name: e.name,
        // Where the time went: waiting for the main thread, the handlers, then until the paint.
        inputDelay: e.processingStart - e.startTime,
        handlers: e.processingEnd - e.processingStart,
        toPaint: e.startTime + e.duration - e.processingEnd,
      });
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__vb.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  const realFetch = window.fetch;
  window.fetch = async function (input, init) {
    const res = await realFetch.call(this, input, init);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!url.includes('/local/events') || !res.body) return res;
    const decoder = new TextDecoder();
    let tail = '';
    const watch = new TransformStream({
      transform(chunk, ctl) {
        const text = tail + decoder.decode(chunk, { stream: true });
        if (!window.__vb.firstRowAt && text.includes(mark)) window.__vb.answerAt = performance.now();
        tail = text.slice(-mark.length);
        ctl.enqueue(chunk);
      },
    });
    return new Response(res.body.pipeThrough(watch), { status: res.status, statusText: res.statusText, headers: res.headers });
  };
  document.addEventListener('DOMContentLoaded', () => {
    const obs = new MutationObserver(() => {
      if (document.querySelector('tr.vp-row')) {
        window.__vb.firstRowAt = performance.now();
        obs.disconnect();
      }
    });
    obs.observe(document.body, { subtree: true, childList: true });
  });
}

/**
 * In the page: every frame, whether `n` rows are in the table and how far the probe answers have
 * filled the size column (rows fill in any order within a group, so a cursor skips the filled ones);
 * each moment is taken after the frame that shows it has painted.
 */
function watchRows(n) {
  const afterPaint = (key) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => (window.__vb[key] = performance.now());
    ch.port2.postMessage(0);
  };
  window.__vb.rowsPaintedAt = 0;
  window.__vb.probesPaintedAt = 0;
  let cursor = 0;
  const tick = () => {
    const rows = document.querySelectorAll('tr.vp-row');
    if (!window.__vb.rowsPaintedAt && rows.length >= n) afterPaint('rowsPaintedAt');
    if (rows.length >= n) {
      while (cursor < n && rows[cursor].cells[4].textContent.trim() !== '-') cursor++;
      if (cursor >= n) {
        afterPaint('probesPaintedAt');
        return;
      }
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

/**
 * The pointer where a user scrolling the table with a wheel has it. Without this the page would
 * have it wherever its last click left it and the peer none at all, and hit tests and hover
 * styles under it cost each frame of a scroll.
 */
async function pointAtTable(page) {
  const box = await page.locator('.table-wrap').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

/** In either page: `frames` frames, each scrolling the table by 40 px; the frame intervals. */
async function scrollTable({ selector, frames }) {
  const el = document.querySelector(selector);
  el.scrollTop = 0;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 5; i++) await frame();
  const stamps = [];
  await new Promise((resolve) => {
    const step = (t) => {
      stamps.push(t);
      if (stamps.length > frames) return resolve();
      el.scrollTop += 40;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const intervals = stamps.slice(1).map((t, i) => t - stamps[i]);
  return { intervals, scrolled: el.scrollTop, room: el.scrollHeight - el.clientHeight };
}

function makeFixture(dir, count) {
  const one = path.join(dir, 'one.mp4');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=s=360x640:r=30:d=1',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1',
    '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '32', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', one,
  ]);
  const folder = path.join(dir, FOLDER_MARK);
  fs.mkdirSync(folder);
  for (let i = 1; i <= count; i++) fs.copyFileSync(one, path.join(folder, `clip-${String(i).padStart(3, '0')}.mp4`));
  return { folder, size: fs.statSync(one).size };
}

/** Opens and dismisses the "取消处理" confirmation `times` times; click to paint per interaction. */
async function confirmInteractions(page, times) {
  const before = await page.evaluate(() => window.__vb.events.length);
  for (let i = 0; i < times; i++) {
    await page.getByRole('button', { name: '取消处理' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: '确定要取消处理吗？' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: '取消', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForTimeout(100);
  }
  await page.waitForTimeout(300);
  const events = (await page.evaluate(() => window.__vb.events)).slice(before);
  const longest = new Map();
  for (const e of events) if (!longest.has(e.id) || longest.get(e.id).duration < e.duration) longest.set(e.id, e);
  const seen = [...longest.values()].map((e) => e.duration);
  const parts = [...longest.values()];
  const split = parts.length
    ? `input delay ${f1(median(parts.map((e) => e.inputDelay)))} ms, handlers ${f1(median(parts.map((e) => e.handlers)))} ms, to paint ${f1(median(parts.map((e) => e.toPaint)))} ms`
    : 'no entries';
  // Two interactions per round (the open and the dismiss); those under the threshold left no entry.
  const all = [...seen, ...Array(Math.max(0, 2 * times - seen.length)).fill(EVENT_THRESHOLD)];
  return { p90: percentile(all, 90), max: Math.max(...all), n: 2 * times, reported: seen.length, split };
}

function startLoad() {
  const args = ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=1280x720:r=30', '-c:v', 'libx264', '-preset', 'medium', '-f', 'null', '-'];
  return [spawn('ffmpeg', args, { stdio: 'ignore' }), spawn('ffmpeg', args, { stdio: 'ignore' })];
}

function stopLoad(children) {
  return Promise.all(
    children.map(
      (c) =>
        new Promise((resolve) => {
          if (c.exitCode !== null || c.signalCode !== null) return resolve();
          c.once('exit', resolve);
          c.kill('SIGTERM');
        }),
    ),
  );
}

/** The functions with the most self time in a CPU profile of the page (DevTools protocol). */
function printProfile(prof) {
  const byId = new Map(prof.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const deltas = prof.timeDeltas;
  prof.samples.forEach((id, i) => {
    const n = byId.get(id);
    const f = n.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? f.url.replace(/^.*\//, '') : ''}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) || 0) + (deltas[i + 1] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`  CPU profile while the rows are added (${f1(total)} ms sampled), most self time:`);
  for (const [k, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${f1(ms).padStart(8)} ms  ${k}`);
}

function scrollStats(intervals) {
  const over = intervals.filter((d) => d > 50).length;
  return { p95: percentile(intervals, 95), over, overPct: (100 * over) / intervals.length, n: intervals.length };
}

async function main() {
  const rounds = argValue('--rounds', 3);
  const count = argValue('--rows', 500);
  const frames = argValue('--frames', 400);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-processbench-'));
  const encode = !process.argv.includes('--no-encode');
  const longSeconds = argValue('--long-seconds', 60);
  const noBlur = process.argv.includes('--no-backdrop-blur');
  const profile = process.argv.includes('--profile');
  const fixture = makeFixture(work, count);
  const longFiles = [];
  const outDir = path.join(work, 'out');
  fs.mkdirSync(outDir);
  if (encode) {
    const long = path.join(work, 'long.mp4');
    execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', `testsrc2=s=1080x1920:r=30:d=${longSeconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:duration=${longSeconds}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', long,
    ]);
    for (const n of ['long-1.mp4', 'long-2.mp4']) {
      fs.copyFileSync(long, path.join(work, n));
      longFiles.push(path.join(work, n));
    }
  }

  const stack = await startStack({
    shell: (_cloudBase, dirs) => ({ pickDirectory: { 选择保存目录: outDir, 选择视频文件夹: fixture.folder }, pickFiles: longFiles }),
  });
  const b = await openBrowser(stack);
  const { page } = b;
  page.setDefaultTimeout(60000);
  await b.context.addInitScript(instrument, FOLDER_MARK);

  const app = { paint: [], probes: [], longTasks: [], buildTasks: [], scroll: [] };
  const peer = { paint: [], buildTasks: [], scroll: [] };
  try {
    await freshCloud(stack.cloud);
    await signIn(page, stack);

    async function appRound() {
      await page.goto(stack.base + '/process');
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.evaluate(watchRows, count);
      const cdp = profile ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 1000 });
        await cdp.send('Profiler.start');
      }
      await page.locator('.choice', { hasText: '加载文件夹全部文件' }).click();
      await page.waitForFunction(() => window.__vb.probesPaintedAt > 0, null, { timeout: 120000, polling: 100 });
      if (cdp) {
        const { profile: prof } = await cdp.send('Profiler.stop');
        printProfile(prof);
        await cdp.detach();
      }
      const vb = await page.evaluate(() => window.__vb);
      if (!vb.answerAt) throw new Error('the folder answer was not seen on the event stream');
      const rows = await page.$$eval('tr.vp-row', (trs) =>
        trs.map((tr) => ({ path: tr.cells[1].title, status: tr.dataset.status, cells: [...tr.cells].slice(0, 8).map((td) => td.innerText.trim()) })),
      );
      if (rows.length !== count) throw new Error(`the table shows ${rows.length} rows, not ${count}`);
      // A task that was running when the rows were painted belongs to the build.
      const building = vb.longTasks.filter((t) => t.start + t.duration >= vb.answerAt && t.start < vb.rowsPaintedAt);
      const tasks = vb.longTasks.filter((t) => t.start >= vb.rowsPaintedAt && t.start <= vb.probesPaintedAt);
      // Let the page settle before scrolling.
      await page.waitForTimeout(500);
      await pointAtTable(page);
      const s = await page.evaluate(scrollTable, { selector: '.table-wrap', frames });
      if (s.scrolled < Math.min(s.room, frames * 40) - 1) throw new Error(`the table scrolled ${s.scrolled} px only`);
      app.paint.push(vb.rowsPaintedAt - vb.answerAt);
      app.probes.push(vb.probesPaintedAt - vb.answerAt);
      app.longTasks.push(tasks.map((t) => Math.round(t.duration)));
      app.buildTasks.push(building.map((t) => Math.round(t.duration)));
      app.scroll.push(scrollStats(s.intervals));
      return rows;
    }

    async function peerRound(rows) {
      await page.goto(PEER);
      await page.waitForFunction(() => typeof window.buildRows === 'function');
      const { ms, built } = await page.evaluate(async (r) => {
        const t0 = performance.now();
        const ms = await window.buildRows(r);
        // Long tasks are reported a moment after they end.
        await new Promise((done) => setTimeout(done, 100));
        return { ms, built: window.__vb.longTasks.filter((t) => t.start + t.duration >= t0 && t.start <= t0 + ms).map((t) => Math.round(t.duration)) };
      }, rows);
      await page.waitForTimeout(500);
      await pointAtTable(page);
      const s = await page.evaluate(scrollTable, { selector: '.table-wrap', frames });
      if (s.scrolled < Math.min(s.room, frames * 40) - 1) throw new Error(`the peer scrolled ${s.scrolled} px only`);
      peer.paint.push(ms);
      peer.buildTasks.push(built);
      peer.scroll.push(scrollStats(s.intervals));
    }

    const version = b.context.browser()?.version() ?? 'Chromium';
    console.log(`Processing page, ${count} rows added through "选择文件夹" (${count} copies of one ${fixture.size}-byte MP4), beside the same rows as plain HTML`);
    console.log(`  ${version}; ${os.cpus().length} cores, load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; ${rounds} rounds, page and peer alternating`);
    console.log(`  scroll: ${frames} frames, 40 px per animation frame, idle`);
    let rows = null;
    for (let i = 0; i < rounds; i++) {
      rows = await appRound();
      await peerRound(rows);
      const a = app.scroll[i];
      const p = peer.scroll[i];
      const list = (xs) => (xs.length ? xs.join(', ') + ' ms' : 'none');
      console.log(`  round ${i + 1}: page rows painted ${f1(app.paint[i])} ms (long tasks ${list(app.buildTasks[i])}), probes painted ${f1(app.probes[i])} ms (long tasks after the rows ${list(app.longTasks[i])}); ` +
        `scroll p95 ${f1(a.p95)} ms, ${a.over}/${a.n} over 50 ms | peer built+painted ${f1(peer.paint[i])} ms (long tasks ${list(peer.buildTasks[i])}), scroll p95 ${f1(p.p95)} ms, ${p.over}/${p.n} over 50 ms`);
    }

    const loaded = encode ? await encodePhase(rows) : null;

    async function encodePhase(peerRows) {
      // The parameters belong to the app's origin: set them there, then load the page afresh.
      await page.goto(stack.base + '/process');
      await page.evaluate((out) => {
        localStorage.setItem('vp_params', JSON.stringify({
          scaleMin: 720, scaleMax: 720, padMode: 'auto', bitrateBoost: false, bitrateMode: 'follow', crf: 26, bitrateK: 4000,
          fissionEnabled: false, fissionCount: 1, fissionMode: 'fast', outputDir: out, fileMode: 'saveas', autoProcess: false,
        }));
      }, outDir);
      await page.goto(stack.base + '/process');
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.locator('.choice', { hasText: '支持多选，并且可以多次追加' }).click();
      await page.locator('tr.vp-row').nth(1).waitFor();
      await page.getByRole('button', { name: '选择视频' }).first().click();
      await page.locator('.choice', { hasText: '加载文件夹全部文件' }).click();
      await page.locator('tr.vp-row').nth(count + 1).waitFor();
      // Diagnosis only: the dialogs without their blurred backdrop, to see what that costs.
      if (noBlur) await page.addStyleTag({ content: '.modal-mask { backdrop-filter: none !important; }' });
      await page.getByRole('button', { name: '开始处理' }).click();
      const runtime = page.locator('.modal', { has: page.getByTestId('runtime-dialog') });
      const install = runtime.getByRole('button', { name: '立即下载' });
      // A fresh cache has no toolchain: the page asks for it first.
      if (await install.waitFor({ timeout: 15000 }).then(() => true, () => false)) {
        await install.click();
        await runtime.waitFor({ state: 'detached', timeout: 180000 });
        await page.getByRole('button', { name: '开始处理' }).click();
      }
      // Both long rows encoding, past their first progress.
      await page.waitForFunction(
        () => {
          const rows = [...document.querySelectorAll('tr.vp-row')].slice(0, 2);
          return rows.length === 2 && rows.every((r) => r.dataset.status === 'processing' && parseInt(r.cells[6].innerText, 10) > 0);
        },
        null,
        { timeout: 180000, polling: 250 },
      );
      await pointAtTable(page);
      const s = await page.evaluate(scrollTable, { selector: '.table-wrap', frames });
      const inter = await confirmInteractions(page, 20);
      const stillEncoding = await page.evaluate(() => [...document.querySelectorAll('tr.vp-row')].slice(0, 2).map((r) => r.dataset.status + ' ' + r.cells[6].innerText.trim()));
      await page.getByRole('button', { name: '取消处理' }).click();
      await page.getByRole('dialog').filter({ hasText: '确定要取消处理吗？' }).getByRole('button', { name: '确认' }).click();
      await page.getByRole('button', { name: '开始处理' }).waitFor({ timeout: 60000 });

      const load = startLoad();
      let ps;
      let pinter;
      try {
        await page.waitForTimeout(2000);
        await page.goto(PEER);
        await page.waitForFunction(() => typeof window.buildRows === 'function');
        await page.evaluate((r) => window.buildRows(r), peerRows);
        await page.waitForTimeout(500);
        await pointAtTable(page);
        ps = await page.evaluate(scrollTable, { selector: '.table-wrap', frames });
        pinter = await confirmInteractions(page, 20);
      } finally {
        await stopLoad(load);
      }
      const a = scrollStats(s.intervals);
      const p = scrollStats(ps.intervals);
      console.log('');
      if (noBlur) console.log('\n(diagnosis run: the page\'s dialog backdrop without its blur)');
      console.log(`Under load: the page with two rows encoding at "720P" (${longSeconds} s 1080×1920 each); the peer beside two ffmpeg libx264 medium encodes`);
      console.log(`  (rows after the measurements: ${stillEncoding.join(', ')})`);
      console.log(`  scroll p95: page ${f1(a.p95)} ms (${a.over}/${a.n} over 50 ms), peer ${f1(p.p95)} ms (${p.over}/${p.n} over 50 ms)`);
      console.log(`  "取消处理" open and dismiss ×20, click to paint (Event Timing; ${pinter.n} interactions each, those under ${EVENT_THRESHOLD} ms counted as ${EVENT_THRESHOLD}): ` +
        `page p90 ${f1(inter.p90)} ms, max ${f1(inter.max)} ms (${inter.reported} reported); peer p90 ${f1(pinter.p90)} ms, max ${f1(pinter.max)} ms (${pinter.reported} reported)`);
      console.log(`  medians of the reported interactions: page ${inter.split}; peer ${pinter.split}`);
      return { a, p, inter, pinter };
    }

    const paint = median(app.paint);
    const peerPaint = median(peer.paint);
    const p95 = median(app.scroll.map((s) => s.p95));
    const peerP95 = median(peer.scroll.map((s) => s.p95));
    const overPct = median(app.scroll.map((s) => s.overPct));
    const peerOverPct = median(peer.scroll.map((s) => s.overPct));
    const longOver = app.longTasks.flat().filter((d) => d > GOALS.longTaskMs);
    const verdict = (ok) => (ok ? 'met' : 'MISSED');
    console.log('');
    console.log('Medians');
    console.log(`  ${count} rows painted from the folder answer: page ${f1(paint)} ms, peer ${f1(peerPaint)} ms, ratio ${(paint / peerPaint).toFixed(2)} (goal <= ${GOALS.paintRatio}: ${verdict(paint <= GOALS.paintRatio * peerPaint)})`);
    console.log(`  last probe answer painted: page ${f1(median(app.probes))} ms after the folder answer`);
    console.log(`  long tasks over 50 ms from the rows painted to the last probe painted, all rounds: ${longOver.length}${longOver.length ? ` (${longOver.join(', ')} ms)` : ''} (goal 0: ${verdict(longOver.length === 0)})`);
    const buildOver = app.buildTasks.flat().filter((d) => d > GOALS.longTaskMs);
    const peerBuildOver = peer.buildTasks.flat().filter((d) => d > GOALS.longTaskMs);
    console.log(`  long tasks over 50 ms while the rows are built, all rounds: page ${buildOver.length} (${buildOver.join(', ') || '-'} ms), peer ${peerBuildOver.length} (${peerBuildOver.join(', ') || '-'} ms)`);
    console.log(`  scroll p95: page ${f1(p95)} ms, peer ${f1(peerP95)} ms, ratio ${(p95 / peerP95).toFixed(2)} (goal <= ${GOALS.p95Ratio}: ${verdict(p95 <= GOALS.p95Ratio * peerP95)})`);
    console.log(`  frames over 50 ms: page ${f1(overPct)} %, peer ${f1(peerOverPct)} % (goal <= peer + ${GOALS.overExtraPct} %: ${verdict(overPct <= peerOverPct + GOALS.overExtraPct)})`);
    if (loaded) {
      const { a, p, inter, pinter } = loaded;
      console.log('Under load (one round)');
      console.log(`  scroll p95: page ${f1(a.p95)} ms, peer ${f1(p.p95)} ms, ratio ${(a.p95 / p.p95).toFixed(2)} (goal <= ${GOALS.p95Ratio}: ${verdict(a.p95 <= GOALS.p95Ratio * p.p95)})`);
      console.log(`  frames over 50 ms: page ${f1(a.overPct)} %, peer ${f1(p.overPct)} % (goal <= peer + ${GOALS.overExtraPct} %: ${verdict(a.overPct <= p.overPct + GOALS.overExtraPct)})`);
      console.log(`  interactions p90: page ${f1(inter.p90)} ms, peer ${f1(pinter.p90)} ms, ratio ${(inter.p90 / pinter.p90).toFixed(2)} ` +
        `(goals <= ${GOALS.interactionP90} ms: ${verdict(inter.p90 <= GOALS.interactionP90)}, <= ${GOALS.interactionRatio} × peer: ${verdict(inter.p90 <= GOALS.interactionRatio * pinter.p90)}); ` +
        `page max ${f1(inter.max)} ms (goal <= ${GOALS.interactionMax}: ${verdict(inter.max <= GOALS.interactionMax)})`);
    }
  } catch (err) {
    const shot = path.join(os.tmpdir(), 'process-bench-failed.png');
    await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    console.error(`stopped at ${page.url()} (screenshot ${shot}); page console:\n${b.consoleLines.slice(-20).join('\n')}`);
    throw err;
  } finally {
    await b.close();
    await stack.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
