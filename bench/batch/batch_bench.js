#!/usr/bin/env node
'use strict';
// The batch page against aria2c on the same development cloud. Run by hand through run.sh:
//
//   bash bench/batch/run.sh [--runs 3] [--links 50] [--home 5] [--queued 500] [--no-longtasks] [--main-thread]
//
// Wall time of the batch page in Debian's Chromium (the test host and the development cloud of
// e2e/lib/stack.js) from the click on "开始下载" to the last row "已完成", for distinct share links
// of the 1080×1920 fast-start sample, at concurrency 3 and 10, each media connection paced by the
// cloud at 8 KiB/s, then unpaced. Each round alternates with aria2c fetching the same number of
// traced addresses (with their User-Agent and Referer) at the same concurrency; medians of the
// rounds. The page's time includes its traces (the cloud's API is not paced); aria2c is handed
// addresses traced beforehand, so its time is the transfers alone. The floor is the bytes over
// N × 8 KiB/s: what any client reaches when the pacing is the only limit.
//
// Then, under the same pacing: a home-page trace (click to "溯源成功") idle and while ten batch
// downloads run, medians; and, with 500 links queued and ten downloading, the main thread's long
// tasks over 10 s (Long Tasks API).
//
// --main-thread: the unpaced page runs are traced (Chromium's timeline) and each case also says how
// the page's main thread spent the run: busy in all, in frames (style, layout, paint), in the
// frame callbacks that take the queue's snapshots, and idle.
const { argValue, median } = require('../lib/stats');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const { startStack } = require(path.join(REPO, 'e2e', 'lib', 'stack.js'));
const { openBrowser } = require(path.join(REPO, 'e2e', 'lib', 'browser.js'));
const { signIn, requestMark, requestsSince } = require(path.join(REPO, 'e2e', 'lib', 'ui.js'));

const DEMO_ID = 10001;
const RATE = 8192;
const GOALS = { ratio: 1.1, homeRatio: 1.5, longTaskMs: 50 };
const RUN_MS = 600000;

const sec = (ms) => (ms / 1000).toFixed(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function emptyDir(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const f of fs.readdirSync(dir)) fs.rmSync(path.join(dir, f), { recursive: true, force: true });
}

/** Names and sizes of the finished files; a leftover temporary or control file counts as a failure. */
function checkFolder(dir, names, size, who) {
  const files = fs.readdirSync(dir).sort();
  const want = [...names].sort();
  if (files.length !== want.length || files.some((f, i) => f !== want[i])) {
    throw new Error(`${who}: folder holds ${files.length} files, want ${want.length} (${files.filter((f) => !want.includes(f)).slice(0, 5).join(', ')})`);
  }
  let bytes = 0;
  for (const f of files) {
    const n = fs.statSync(path.join(dir, f)).size;
    if (size && n !== size) throw new Error(`${who}: ${f} has ${n} bytes, want ${size}`);
    bytes += n;
  }
  return bytes;
}

async function until(what, check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function main() {
  const runs = argValue('--runs', 3);
  const count = argValue('--links', 50);
  const homeRuns = argValue('--home', 5);
  const longTasks = !process.argv.includes('--no-longtasks');
  const queued = argValue('--queued', 500);
  const mainThread = process.argv.includes('--main-thread');
  const ariaDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-batchbench-aria2-'));

  const stack = await startStack({ shell: (_cloudBase, dirs) => ({ pickDirectory: dirs.save }) });
  const { cloud } = stack;
  const b = await openBrowser(stack);
  const { page } = b;
  page.setDefaultTimeout(60000);
  const admin = (method, p, body) => cloud.admin(method, p, body);
  const activeMedia = async () => (await admin('GET', 'media/stats')).active;

  try {
    await admin('POST', 'reset');
    await admin('POST', 'announcement', { announcement: null });
    // Every round traces its links again (the page through the host, aria2c's list here).
    await admin('POST', 'points', { points: 10000000 });
    await signIn(page, stack);
    const token = await cloud.login();

    const sample = await admin('GET', 'links?count=1&sample=portrait-hd');
    const sampleSize = await (async () => {
      const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: sample.links[0].share_text } });
      const res = await fetch(r.json.data.source.download_url, { headers: r.json.data.source.headers || {} });
      return Buffer.from(await res.arrayBuffer()).length;
    })();

    /** Opens /batch afresh with the concurrency set and the save folder already chosen. */
    async function openBatch(concurrency) {
      await page.evaluate(
        ({ id, concurrency, save }) => {
          localStorage.setItem(`filename_config_${id}`, JSON.stringify({ order: ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title'], enabled: ['aweme_id'] }));
          localStorage.setItem('dl_settings', JSON.stringify({ concurrency, chunks: 4 }));
          localStorage.setItem('dl_save_path', JSON.stringify({ savePath: save }));
        },
        { id: DEMO_ID, concurrency, save: stack.dirs.save },
      );
      await page.goto(stack.base + '/batch');
      await page.getByRole('button', { name: '开始下载' }).waitFor();
    }

    /** One batch run on the page: ms from the click on "开始下载" to the last row done (page clock). */
    async function pageRun(concurrency, rate) {
      const links = (await admin('GET', `links?count=${count}&sample=portrait-hd`)).links;
      emptyDir(stack.dirs.save);
      await openBatch(concurrency);
      await admin('POST', 'media/rate', { bytes_per_sec: rate });
      await admin('DELETE', 'media/stats');
      await page.getByPlaceholder('粘贴多个视频链接，每行一个...').fill(links.map((l) => l.share_text).join('\n'));
      await page.evaluate((n) => {
        window.__bench = { t0: 0, t1: 0, states: null };
        const start = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '开始下载');
        start.addEventListener('click', () => (window.__bench.t0 = performance.now()), { capture: true, once: true });
        const settled = ['success', 'failed', 'cancelled'];
        const obs = new MutationObserver(() => {
          const cells = document.querySelectorAll('table.tasks tbody td.status');
          if (cells.length !== n) return;
          for (const c of cells) if (!settled.includes(c.dataset.status)) return;
          window.__bench.t1 = performance.now();
          window.__bench.states = [...cells].map((c) => c.dataset.status);
          obs.disconnect();
        });
        obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      }, count);
      const mark = await requestMark(cloud);
      const browser = b.context.browser();
      const tracing = mainThread && rate === 0 && browser;
      if (tracing) await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'toplevel'] });
      await page.getByRole('button', { name: '开始下载' }).click();
      await page.waitForFunction(() => window.__bench.t1 > 0, null, { timeout: RUN_MS, polling: 200 });
      const thread = tracing ? mainThreadTime(await browser.stopTracing()) : null;
      const timeline = await cloudTimeline(mark);
      const r = await page.evaluate(() => window.__bench);
      const stats = await admin('GET', 'media/stats');
      const bad = r.states.filter((s) => s !== 'success').length;
      if (bad) throw new Error(`page: ${bad} of ${count} rows did not end "已完成"`);
      checkFolder(stack.dirs.save, links.map((l) => `${l.aweme_id}.mp4`), sampleSize, 'page');
      return { ms: r.t1 - r.t0, maxActive: stats.max_active, timeline, thread };
    }

    /**
     * Where a page run's time went, as the cloud saw the requests arrive: from the first trace,
     * when the last trace and the first and last media requests came (ms).
     */
    async function cloudTimeline(mark) {
      const log = await requestsSince(cloud, mark, '');
      const at = (e) => Date.parse(e.time);
      const traces = log.filter((e) => e.path === '/api/client/trace' && e.method === 'POST').map(at);
      const mediaLog = log.filter((e) => e.path.startsWith('/media/'));
      const media = mediaLog.map(at);
      if (!traces.length || !media.length) return null;
      const t0 = Math.min(...traces);
      const kinds = {};
      for (const e of mediaLog) {
        const range = e.headers?.range;
        const k = `${e.method}${range ? ` ${range.startsWith('bytes=0-') ? 'range from 0' : 'range'}` : ''}`;
        kinds[k] = (kinds[k] || 0) + 1;
      }
      return { lastTrace: Math.max(...traces) - t0, firstMedia: Math.min(...media) - t0, lastMedia: Math.max(...media) - t0, mediaRequests: media.length, kinds };
    }

    /** The same links traced here, then fetched by aria2c: ms of aria2c alone. */
    async function ariaRun(concurrency, rate) {
      const links = (await admin('GET', `links?count=${count}&sample=portrait-hd`)).links;
      emptyDir(ariaDir);
      await admin('POST', 'media/rate', { bytes_per_sec: 0 });
      const traced = [];
      for (let i = 0; i < links.length; i += 10) {
        const part = await Promise.all(
          links.slice(i, i + 10).map(async (l) => {
            const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: l.share_text } });
            if (r.json?.code !== 200) throw new Error(`trace failed: ${r.text}`);
            return { name: `${l.aweme_id}.mp4`, source: r.json.data.source };
          }),
        );
        traced.push(...part);
      }
      const list = traced
        .map(({ name, source }) => {
          const lines = [source.download_url, `  out=${name}`];
          for (const [k, v] of Object.entries(source.headers || {})) lines.push(`  header=${k}: ${v}`);
          return lines.join('\n');
        })
        .join('\n');
      const listFile = path.join(ariaDir, '..', path.basename(ariaDir) + '.list');
      fs.writeFileSync(listFile, list + '\n');
      await admin('POST', 'media/rate', { bytes_per_sec: rate });
      await admin('DELETE', 'media/stats');
      const args = ['-i', listFile, '-j', String(concurrency), '-x1', '-s1', '--file-allocation=none', '--allow-overwrite=true', '--auto-file-renaming=false', '--console-log-level=warn', '--summary-interval=0', '--download-result=hide', '-d', ariaDir];
      const t0 = process.hrtime.bigint();
      // Its console read-out is kept and shown only when it fails.
      let said = '';
      const code = await new Promise((resolve, reject) => {
        const child = spawn('aria2c', args, { stdio: ['ignore', 'pipe', 'pipe'] });
        child.stdout.on('data', (d) => (said += d));
        child.stderr.on('data', (d) => (said += d));
        child.once('error', reject);
        child.once('exit', resolve);
      });
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      fs.rmSync(listFile, { force: true });
      if (code !== 0) throw new Error(`aria2c exited with ${code}:\n${said.slice(-2000)}`);
      const bytes = checkFolder(ariaDir, traced.map((t) => t.name), sampleSize, 'aria2c');
      const stats = await admin('GET', 'media/stats');
      return { ms, bytes, maxActive: stats.max_active };
    }

    console.log(`Batch download: the batch page in Chromium against aria2c, ${count} distinct links of the 1080×1920 fast-start sample (${sampleSize} bytes each)`);
    console.log(`  ${b.context.browser()?.version() ?? 'Chromium'}; ${(await runText('aria2c', ['--version'])).split('\n')[0]}; ${os.cpus().length} cores, load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
    console.log(`  ${runs} rounds per case, page and aria2c alternating (the order swaps every round); medians`);

    const results = [];
    for (const rate of [RATE, 0]) {
      for (const concurrency of [3, 10]) {
        const pageMs = [];
        const ariaMs = [];
        const maxActive = { page: [], aria: [] };
        let bytes = 0;
        const timelines = [];
        const threads = [];
        for (let round = 0; round < runs; round++) {
          const order = round % 2 === 0 ? ['page', 'aria'] : ['aria', 'page'];
          for (const who of order) {
            if (who === 'page') {
              const r = await pageRun(concurrency, rate);
              pageMs.push(r.ms);
              if (r.timeline) timelines.push(r.timeline);
              if (r.thread) threads.push(r.thread);
              maxActive.page.push(r.maxActive);
            } else {
              const r = await ariaRun(concurrency, rate);
              ariaMs.push(r.ms);
              bytes = r.bytes;
              maxActive.aria.push(r.maxActive);
            }
          }
          await admin('POST', 'media/rate', { bytes_per_sec: 0 });
        }
        const row = { rate, concurrency, pageMs, ariaMs, bytes, maxActive, timelines, threads };
        results.push(row);
        printCase(row);
      }
    }

    // The home page's trace, under the same pacing: the trace reads the start of the video too.
    const home = await homeTraces(homeRuns);
    const lt = longTasks ? await longTaskWindow() : null;

    console.log('');
    console.log('Summary');
    for (const row of results) {
      const ratio = median(row.pageMs) / median(row.ariaMs);
      console.log(`  ${row.rate ? 'paced  ' : 'unpaced'} -j${String(row.concurrency).padEnd(2)}  page ${sec(median(row.pageMs))} s  aria2c ${sec(median(row.ariaMs))} s  ratio ${ratio.toFixed(2)} (goal <= ${GOALS.ratio}: ${ratio <= GOALS.ratio ? 'met' : 'MISSED'})${row.rate ? `  floor ${sec((row.bytes / (row.concurrency * RATE)) * 1000)} s` : ''}`);
    }
    if (home) {
      const ratio = median(home.busy) / median(home.idle);
      console.log(`  home trace: idle ${median(home.idle)} ms, during ten downloads ${median(home.busy)} ms, ratio ${ratio.toFixed(2)} (goal <= ${GOALS.homeRatio}: ${ratio <= GOALS.homeRatio ? 'met' : 'MISSED'})`);
    }
    if (lt) {
      console.log(`  long tasks, ${queued} queued and 10 downloading, 10 s: ${lt.count} over ${GOALS.longTaskMs} ms (goal 0: ${lt.count === 0 ? 'met' : 'MISSED'})`);
    }

    function printCase(row) {
      const pm = median(row.pageMs);
      const am = median(row.ariaMs);
      console.log('');
      console.log(`${row.rate ? `paced at ${RATE / 1024} KiB/s per connection` : 'unpaced'}, concurrency ${row.concurrency}`);
      console.log(`  page    ${row.pageMs.map(sec).join(' ')} s   median ${sec(pm)} s   media replies open at most ${row.maxActive.page.join('/')}`);
      console.log(`  aria2c  ${row.ariaMs.map(sec).join(' ')} s   median ${sec(am)} s   media replies open at most ${row.maxActive.aria.join('/')}`);
      console.log(`  ratio page/aria2c ${(pm / am).toFixed(2)} (goal <= ${GOALS.ratio}: ${pm / am <= GOALS.ratio ? 'met' : 'MISSED'})`);
      if (row.timelines.length) {
        const m = (k) => Math.round(median(row.timelines.map((t) => t[k])));
        const kinds = Object.entries(row.timelines[row.timelines.length - 1].kinds).map(([k, n]) => `${n} ${k}`).join(', ');
        console.log(`  page at the cloud (medians, from its first trace): last trace ${m('lastTrace')} ms, first media request ${m('firstMedia')} ms, last media request ${m('lastMedia')} ms; media requests in the last run: ${kinds}`);
      }
      if (row.threads.length) {
        const m = (k) => Math.round(median(row.threads.map((t) => t[k])));
        console.log(`  page main thread (medians): traced ${m('span')} ms, busy ${m('busy')} ms, idle ${m('span') - m('busy')} ms; frames ${m('frames')} taking ${m('frameMs')} ms (style ${m('styleMs')}, layout ${m('layoutMs')}, paint ${m('paintMs')}); frame callbacks ${m('callbacks')} taking ${m('callbackMs')} ms; longest task ${m('longest')} ms`);
      }
      if (row.rate) console.log(`  floor ${row.bytes} bytes / (${row.concurrency} × ${RATE} B/s) = ${sec((row.bytes / (row.concurrency * RATE)) * 1000)} s`);
    }

    /** Click on "溯源" to "溯源成功" with this link's post id on the card, in the page's clock. */
    async function homeTraceMs(link) {
      await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(link.share_text);
      await page.evaluate((id) => {
        window.__trace = { t0: 0, t1: 0 };
        const btn = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '溯源');
        btn.addEventListener('click', () => (window.__trace.t0 = performance.now()), { capture: true, once: true });
        const done = () => {
          const st = document.querySelector('.status.success');
          const chip = [...document.querySelectorAll('.chip-id')].some((c) => c.textContent.includes(id));
          return st && st.textContent.includes('溯源成功') && chip;
        };
        const obs = new MutationObserver(() => {
          if (window.__trace.t0 && done()) {
            window.__trace.t1 = performance.now();
            obs.disconnect();
          }
        });
        obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      }, link.aweme_id);
      await page.getByRole('button', { name: '溯源', exact: true }).click();
      await page.waitForFunction(() => window.__trace.t1 > 0, null, { timeout: 60000, polling: 100 });
      const r = await page.evaluate(() => window.__trace);
      return Math.round(r.t1 - r.t0);
    }

    async function goHome() {
      await page.locator('.sidebar .nav-item', { hasText: '视频溯源' }).click();
      await page.waitForURL(/\/home$/);
    }

    async function cancelBatch() {
      await page.locator('.sidebar .nav-item', { hasText: '批量下载' }).click();
      await page.waitForURL(/\/batch$/);
      const cancel = page.getByRole('button', { name: '取消下载' });
      // A small batch may have ended by itself already.
      if (await cancel.isVisible()) {
        await cancel.click();
        await page.getByRole('dialog').filter({ hasText: '确定要取消批量下载吗？' }).getByRole('button', { name: '确认' }).click();
      }
      await admin('POST', 'media/rate', { bytes_per_sec: 0 });
      await until('the batch to stop', async () => (await activeMedia()) === 0, 30000);
      await page.getByRole('button', { name: '开始下载' }).waitFor({ timeout: 60000 });
    }

    /** Starts a paced batch of `n` links at concurrency 10 and waits for ten media replies open. */
    async function startTen(n) {
      const links = (await admin('GET', `links?count=${n}&sample=portrait-hd`)).links;
      emptyDir(stack.dirs.save);
      await openBatch(10);
      await admin('POST', 'media/rate', { bytes_per_sec: RATE });
      await admin('DELETE', 'media/stats');
      await page.getByPlaceholder('粘贴多个视频链接，每行一个...').fill(links.map((l) => l.share_text).join('\n'));
      await page.getByRole('button', { name: '开始下载' }).click();
      await until('ten media replies open', async () => (await activeMedia()) >= 10, 60000);
    }

    async function homeTraces(n) {
      if (n <= 0) return null;
      const idle = [];
      const busy = [];
      const activeAtEnd = [];
      await page.goto(stack.base + '/home');
      await admin('POST', 'media/rate', { bytes_per_sec: RATE });
      const links = (await admin('GET', `links?count=${2 * n}&sample=portrait-hd`)).links;
      for (let i = 0; i < n; i++) idle.push(await homeTraceMs(links[i]));
      // Enough links that ten stay downloading through all the traces (each file takes ~3.3 s).
      await startTen(Math.max(100, 40 * n));
      await goHome();
      for (let i = 0; i < n; i++) {
        busy.push(await homeTraceMs(links[n + i]));
        activeAtEnd.push(await activeMedia());
      }
      await cancelBatch();
      console.log('');
      console.log(`home-page trace, media paced at ${RATE / 1024} KiB/s per connection (click to "溯源成功")`);
      console.log(`  idle                 ${idle.join(' ')} ms   median ${median(idle)} ms`);
      console.log(`  during ten downloads ${busy.join(' ')} ms   median ${median(busy)} ms   (media replies open as each ended: ${activeAtEnd.join(' ')})`);
      console.log(`  ratio ${(median(busy) / median(idle)).toFixed(2)} (goal <= ${GOALS.homeRatio})`);
      return { idle, busy };
    }

    async function longTaskWindow() {
      await startTen(queued);
      const rows = await page.locator('table.tasks tbody tr').count();
      const tasks = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const seen = [];
            const obs = new PerformanceObserver((list) => {
              for (const e of list.getEntries()) seen.push(Math.round(e.duration));
            });
            obs.observe({ type: 'longtask' });
            setTimeout(() => {
              obs.disconnect();
              resolve(seen);
            }, 10000);
          }),
      );
      const active = await activeMedia();
      const over = tasks.filter((d) => d > GOALS.longTaskMs);
      await cancelBatch();
      console.log('');
      console.log(`long tasks on the batch page: ${rows} rows, ten downloading (media replies open at the end: ${active}), 10 s observed`);
      console.log(`  tasks over 50 ms: ${over.length}${over.length ? ` (${over.join(', ')} ms)` : ''}; all long tasks: ${tasks.length ? tasks.join(', ') + ' ms' : 'none'}`);
      return { count: over.length, tasks };
    }
  } finally {
    await b.close();
    await stack.stop();
    fs.rmSync(ariaDir, { recursive: true, force: true });
  }
}

/**
 * The page's main thread over a Chromium timeline: the renderer main thread with the most work,
 * its top-level tasks (busy), frame updates and their style, layout and paint, and the frame
 * callbacks (where the page takes the queue's snapshots), all in ms.
 */
function mainThreadTime(buffer) {
  const all = JSON.parse(buffer.toString());
  const events = Array.isArray(all) ? all : all.traceEvents;
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain') names.set(`${e.pid}:${e.tid}`, []);
  for (const e of events) if (e.ph === 'X' && e.dur) names.get(`${e.pid}:${e.tid}`)?.push(e);
  let main = [];
  for (const list of names.values()) if (list.length > main.length) main = list;
  const total = (name) => main.filter((e) => e.name === name).reduce((a, e) => a + e.dur / 1000, 0);
  const count = (name) => main.filter((e) => e.name === name).length;
  // Top-level tasks only: a task inside another is already counted.
  const tasks = main.filter((e) => e.name === 'RunTask').sort((a, b) => a.ts - b.ts);
  let busy = 0;
  let longest = 0;
  let end = -Infinity;
  for (const t of tasks) {
    if (t.ts < end) continue;
    busy += t.dur / 1000;
    longest = Math.max(longest, t.dur / 1000);
    end = t.ts + t.dur;
  }
  const span = main.length ? (Math.max(...main.map((e) => e.ts + e.dur)) - Math.min(...main.map((e) => e.ts))) / 1000 : 0;
  return {
    span,
    busy,
    longest,
    frames: count('WebFrameWidgetImpl::UpdateLifecycle'),
    frameMs: total('WebFrameWidgetImpl::UpdateLifecycle'),
    styleMs: total('UpdateLayoutTree'),
    layoutMs: total('Layout'),
    paintMs: total('Paint'),
    callbacks: count('FireAnimationFrame'),
    callbackMs: total('FireAnimationFrame'),
  };
}

function runText(cmd, args) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.once('error', () => resolve(cmd + ' (version unknown)'));
    child.once('exit', () => resolve(out.trim()));
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
