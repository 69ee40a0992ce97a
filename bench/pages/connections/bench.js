'use strict';
// Ten downloads at once from the pages, in Debian's Chromium driving the headless test host and in
// the real window (WebKitGTK) under Xvfb, both against the development cloud pacing each media
// connection at 8 KiB/s. Run by hand through run.sh; prints figures, never pass/fail.
//
// Per engine and variant it prints:
//   - the Download calls the host ran at once (the cloud's media max_active);
//   - the time from the page sending CancelDownloadByID to the host having cancelled everything
//     (the cloud's open media replies at 0), and what was left in the save folder;
//   - a home-page trace's time while the ten run, against idle under the same pacing (the trace
//     probes the video, so its reads are paced too).
// Variants: "raw" sends ten blocking POST /local/Download from the page (the token from
// window.__velmora) and then a raw CancelDownloadByID for each; "batch" uses the batch page (10
// links, concurrency 10 through dl_settings) and its "取消下载" → "确认". For the trace the batch
// gets 20 links, so that ten are still running when the trace ends.
//
// Both engines are driven by the page's own JavaScript: Chromium through Playwright, the window
// through WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER on a free port, Runtime.evaluate;
// see inspector.js). The window runs with fresh XDG folders on a private Xvfb screen and takes the
// fixed ports 48923-48932 like any desktop start.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');

const E2E = path.resolve(__dirname, '..', '..', '..', 'e2e');
const { startStack, REPO } = require(path.join(E2E, 'lib', 'stack'));
const { openBrowser } = require(path.join(E2E, 'lib', 'browser'));
const { startDevCloud } = require(path.join(REPO, 'tools', 'devcloud', 'testkit', 'start.js'));
const { connectInspector } = require('./inspector');

const DEMO_ID = 10001;
const RATE = 8192;
const FILE_SAMPLE = 'portrait-hd'; // 26,487 bytes: about 3.2 s per download at 8 KiB/s
const TRACE_SAMPLE = 'landscape-fast'; // the answer leaves out size and dimensions: the page probes the video
const WINDOW_EXE = process.env.VELMORA_WINDOW || '/work/main/build/velmora';
const VIDEO = /\.(mp4|mov|mkv|webm)$/i;

function parseArgs(argv) {
  const o = { engines: ['chromium', 'window'], variants: ['raw', 'batch'], rounds: 3, idle: 3 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--engine') o.engines = next() === 'both' ? ['chromium', 'window'] : [argv[i]];
    else if (a === '--variant') o.variants = next() === 'both' ? ['raw', 'batch'] : [argv[i]];
    else if (a === '--rounds') o.rounds = Math.max(1, Number(next()) || 1);
    else if (a === '--idle') o.idle = Math.max(1, Number(next()) || 1);
    else if (a === '-h' || a === '--help') {
      console.log('usage: run.sh [--engine chromium|window|both] [--variant raw|batch|both] [--rounds N] [--idle N]');
      process.exit(0);
    } else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, ms, every = 20) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(every);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function stopChild(child, ms = 5000) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const hard = setTimeout(() => child.kill('SIGKILL'), ms);
    child.once('exit', () => {
      clearTimeout(hard);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// ---------------------------------------------------------------------------------------------
// Engines: each gives the cloud, the save folder and `run(fnSource, arg)`, which runs an async
// function in the page and returns its (JSON) value.

async function chromiumEngine() {
  const stack = await startStack({ shell: (_c, dirs) => ({ pickDirectory: dirs.save }) });
  const b = await openBrowser(stack);
  const run = (fn, arg) => b.page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);
  return {
    name: 'Chromium + test host',
    cloud: stack.cloud,
    saveDir: stack.dirs.save,
    run,
    async open(p) {
      await b.page.goto(stack.base + p);
    },
    async reload() {
      await b.page.reload();
    },
    async stop() {
      await b.close();
      await stack.stop();
    },
  };
}

/** A private Xvfb screen; resolves once its socket exists. */
async function startXvfb() {
  for (let n = 90 + Math.floor(Math.random() * 100); ; n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const child = spawn('Xvfb', [`:${n}`, '-nolisten', 'tcp', '-screen', '0', '1280x900x24'], { stdio: 'ignore' });
    try {
      await until('Xvfb', () => fs.existsSync(`/tmp/.X11-unix/X${n}`) || child.exitCode !== null, 10000, 50);
    } catch (err) {
      await stopChild(child);
      throw err;
    }
    if (child.exitCode === null) return { child, display: `:${n}` };
  }
}

async function windowEngine() {
  if (!fs.existsSync(WINDOW_EXE)) throw new Error(`no window at ${WINDOW_EXE}`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bconn-'));
  const saveDir = path.join(home, 'save');
  for (const d of ['cache', 'data', 'config', 'run', 'save']) fs.mkdirSync(path.join(home, d));
  fs.chmodSync(path.join(home, 'run'), 0o700);
  const cloud = await startDevCloud();
  let xvfb = null;
  let win = null;
  let inspector = null;
  const stop = async () => {
    inspector?.close();
    await stopChild(win);
    await stopChild(xvfb?.child);
    await cloud.stop();
    fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    xvfb = await startXvfb();
    const inspectPort = await freePort();
    let stderr = '';
    win = spawn(WINDOW_EXE, [], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        ...process.env,
        DISPLAY: xvfb.display,
        HOME: home,
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_RUNTIME_DIR: path.join(home, 'run'),
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
        NO_AT_BRIDGE: '1',
        VELMORA_API_BASE: cloud.base,
        VELMORA_LOCAL_TOKEN: crypto.randomBytes(16).toString('hex'),
        VELMORA_TMPREG_FILE: path.join(home, 'tmp_registry.txt'),
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectPort}`,
      },
    });
    win.stderr.on('data', (d) => (stderr = (stderr + d).slice(-4000)));
    // The inspector's own page lists the targets with their socket paths.
    const socketPath = await until(
      'the window page in the inspector',
      async () => {
        if (win.exitCode !== null) throw new Error(`the window exited with ${win.exitCode}:\n${stderr}`);
        try {
          const html = await (await fetch(`http://127.0.0.1:${inspectPort}/`)).text();
          return /127\.0\.0\.1:4892\d|127\.0\.0\.1:4893[0-2]/.test(html) && (/(\/socket\/\d+\/\d+\/WebPage)/.exec(html) || [])[1];
        } catch {
          return null;
        }
      },
      60000,
      200,
    );
    inspector = await connectInspector(`ws://127.0.0.1:${inspectPort}${socketPath}`);
    let key = 0;
    // Async functions cannot be awaited through Runtime.evaluate alone: the page keeps the outcome
    // under a key, and it is read back by polling (timings are taken inside the page).
    const run = async (fn, arg, ms = 120000) => {
      const k = 'k' + ++key;
      await inspector.evaluate(
        `(() => { const o = (window.__benchOut = window.__benchOut || {}); ` +
          `Promise.resolve().then(() => (${fn})(${JSON.stringify(arg ?? null)}))` +
          `.then((v) => { o['${k}'] = { ok: true, v: v === undefined ? null : v } }, (e) => { o['${k}'] = { ok: false, e: String(e && e.stack || e) } }); ` +
          `return true })()`,
      );
      const out = await until(
        'the page to answer',
        async () => {
          const s = await inspector.evaluate(`JSON.stringify((window.__benchOut || {})['${k}'] || null)`);
          return s && s !== 'null' ? JSON.parse(s) : null;
        },
        ms,
        15,
      );
      if (!out.ok) throw new Error(out.e);
      return out.v;
    };
    const waitLoaded = () =>
      until(
        'the page to load',
        async () => {
          try {
            return (await inspector.evaluate('document.readyState === "complete" && !!document.querySelector("#app *")', 2000)) === true;
          } catch {
            return false;
          }
        },
        30000,
        100,
      );
    await waitLoaded();
    return {
      name: 'real window (WebKitGTK) under Xvfb',
      cloud,
      saveDir,
      run,
      async open(p) {
        await inspector.evaluate(`location.assign(${JSON.stringify(p)}); true`).catch(() => {});
        await sleep(300);
        await waitLoaded();
      },
      async reload() {
        await inspector.evaluate('location.reload(); true').catch(() => {});
        await sleep(300);
        await waitLoaded();
      },
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

// ---------------------------------------------------------------------------------------------
// Steps inside the page (plain DOM, the same in both engines).

const PAGE_SIGN_IN = async () => {
  const set = (sel, v) => {
    const el = document.querySelector(sel);
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  set('#lg-user', 'demo');
  set('#lg-pass', 'demo123456');
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('立即登录')).click();
  const t0 = performance.now();
  while (location.pathname !== '/home' || !localStorage.getItem('web_client_token')) {
    if (performance.now() - t0 > 15000) throw new Error('sign-in did not reach /home');
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
};

const PAGE_SETTINGS = async ({ id, save }) => {
  localStorage.setItem(`filename_config_${id}`, JSON.stringify({ order: ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title'], enabled: ['aweme_id'] }));
  localStorage.setItem('dl_settings', JSON.stringify({ concurrency: 10, chunks: 4 }));
  localStorage.setItem('dl_save_path', JSON.stringify({ savePath: save }));
  return true;
};

const PAGE_GO = async (label) => {
  const want = { 视频溯源: '/home', 批量下载: '/batch' }[label];
  const link = [...document.querySelectorAll('.sidebar .nav-item')].find((a) => a.textContent.includes(label));
  if (!link) throw new Error(`no "${label}" in the side bar at ${location.pathname}: ${document.body.innerText.slice(0, 200)}`);
  link.click();
  const t0 = performance.now();
  while (location.pathname !== want) {
    if (performance.now() - t0 > 10000) throw new Error(`did not reach ${want}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => setTimeout(r, 100));
  return true;
};

/** A home-page trace from the click to "溯源成功", in ms (the page's clock). */
const PAGE_TRACE = async (text) => {
  const input = [...document.querySelectorAll('input, textarea')].find((el) => (el.placeholder || '').startsWith('粘贴抖音视频分享地址'));
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
  const button = document.querySelector('.trace-btn');
  const t0 = performance.now();
  button.click();
  let seenLoading = false;
  for (;;) {
    const st = document.querySelector('.status');
    if (st && st.classList.contains('loading')) seenLoading = true;
    if (st && (seenLoading || performance.now() - t0 > 1000)) {
      if (st.classList.contains('success')) return performance.now() - t0;
      if (st.classList.contains('error')) throw new Error('trace failed: ' + st.textContent.trim());
    }
    if (performance.now() - t0 > 120000) throw new Error('trace did not end within 120 s');
    await new Promise((r) => setTimeout(r, 5));
  }
};

/** Ten raw blocking Download calls; returns at once, outcomes gather in window.__raw. */
const PAGE_RAW_START = async ({ items, save }) => {
  const token = window.__velmora.token;
  const raw = (window.__raw = { results: [], done: 0 });
  items.forEach((it, i) => {
    fetch('/local/Download', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ TaskID: it.id, URL: it.url, SaveDir: save, Filename: it.name, Headers: it.headers, Chunks: 4 }),
    })
      .then((r) => r.json())
      .then(
        (j) => (raw.results[i] = j.ok ? 'saved' : String(j.error || '').split('|')[0] || 'failed'),
        (e) => (raw.results[i] = 'transport: ' + e),
      )
      .finally(() => raw.done++);
  });
  return true;
};

/** Raw cancels of every task, sent at once; the page's times to each reply gather in window.__rawCancel. */
const PAGE_RAW_CANCEL = async (ids) => {
  const token = window.__velmora.token;
  const c = (window.__rawCancel = { t0: performance.now(), replies: [] });
  ids.forEach((id) => {
    fetch('/local/CancelDownloadByID', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ task_id: id }),
    }).then(
      () => c.replies.push(performance.now() - c.t0),
      () => c.replies.push(-1),
    );
  });
  return true;
};

const PAGE_BATCH_START = async (text) => {
  const box = document.querySelector('textarea.links');
  box.value = text;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '开始下载').click();
  return true;
};

const PAGE_BATCH_ASK_CANCEL = async () => {
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '取消下载' && !b.closest('[role=dialog]')).click();
  const t0 = performance.now();
  for (;;) {
    const d = [...document.querySelectorAll('[role=dialog]')].find((el) => el.textContent.includes('确定要取消批量下载吗？'));
    const ok = d && [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === '确认');
    if (ok) return true;
    if (performance.now() - t0 > 5000) throw new Error('no cancel confirmation');
    await new Promise((r) => setTimeout(r, 10));
  }
};

const PAGE_BATCH_CONFIRM = async () => {
  const d = [...document.querySelectorAll('[role=dialog]')].find((el) => el.textContent.includes('确定要取消批量下载吗？'));
  [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === '确认').click();
  return true;
};

const PAGE_BATCH_STATUSES = async () => [...document.querySelectorAll('table.tasks tbody td.status')].map((c) => c.dataset.status);

// ---------------------------------------------------------------------------------------------

async function activeMedia(cloud) {
  return (await cloud.admin('GET', 'media/stats')).active;
}

/** Waits until the open media replies reach `want`, or stop rising for 1.5 s; returns the count. */
async function plateau(cloud, want) {
  let last = -1;
  let since = Date.now();
  const end = Date.now() + 60000;
  for (;;) {
    const a = await activeMedia(cloud);
    if (a >= want) return a;
    if (a !== last) {
      last = a;
      since = Date.now();
    } else if (a > 0 && Date.now() - since > 1500) return a;
    if (Date.now() > end) return a;
    await sleep(20);
  }
}

function videosIn(dir) {
  const names = fs.readdirSync(dir);
  return { videos: names.filter((n) => VIDEO.test(n)).length, other: names.filter((n) => !VIDEO.test(n)).length };
}

function clearDir(dir) {
  for (const f of fs.readdirSync(dir)) fs.rmSync(path.join(dir, f), { recursive: true, force: true });
}

async function links(cloud, count, sample) {
  return (await cloud.admin('GET', `links?count=${count}&sample=${sample}`)).links;
}

/** The addresses a page would have traced, taken straight from the cloud. */
async function tracedItems(cloud, count) {
  const token = await cloud.login();
  const out = [];
  for (const l of await links(cloud, count, FILE_SAMPLE)) {
    const r = await cloud.call('POST', '/api/client/trace', { body: { url: l.share_text }, token });
    const src = r.json?.data?.source;
    if (!src?.download_url) throw new Error(`trace failed: ${r.text}`);
    out.push({ id: 'raw-' + crypto.randomBytes(6).toString('hex'), url: src.download_url, headers: src.headers || {}, name: `${l.aweme_id}.mp4` });
  }
  return out;
}

async function freshRun(eng, rate) {
  const { cloud } = eng;
  await cloud.admin('POST', 'points', { username: 'demo', points: 100000 });
  await cloud.admin('POST', 'media/rate', { bytes_per_sec: rate });
  await cloud.admin('DELETE', 'media/stats');
  clearDir(eng.saveDir);
}

/** Starts ten downloads the variant's way; returns the means to cancel them and to see them end. */
async function startTen(eng, variant, count = 10) {
  const { cloud } = eng;
  if (variant === 'raw') {
    const items = await tracedItems(cloud, count);
    await freshRun(eng, RATE);
    await eng.run(PAGE_RAW_START, { items, save: eng.saveDir });
    return {
      async cancel() {
        const t0 = Date.now();
        await eng.run(PAGE_RAW_CANCEL, items.map((i) => i.id));
        return t0;
      },
      async settled() {
        await until('the ten Download calls to answer', async () => (await eng.run(async () => window.__raw.done)) === count, 120000, 100);
        return eng.run(async () => window.__raw.results);
      },
      async cancelReplies() {
        return eng.run(async () => window.__rawCancel.replies);
      },
    };
  }
  await eng.run(PAGE_GO, '批量下载');
  const shares = await links(cloud, count, FILE_SAMPLE);
  await freshRun(eng, RATE);
  await eng.run(PAGE_BATCH_START, shares.map((l) => l.share_text).join('\n'));
  return {
    async cancel() {
      await eng.run(PAGE_BATCH_ASK_CANCEL);
      // The time runs from the confirming click, as the user's cancel is sent from it.
      const t0 = Date.now();
      await eng.run(PAGE_BATCH_CONFIRM);
      return t0;
    },
    async settled() {
      await eng.run(PAGE_GO, '批量下载');
      return until(
        'the batch rows to settle',
        async () => {
          const s = await eng.run(PAGE_BATCH_STATUSES);
          return s.length === count && s.every((x) => ['success', 'failed', 'cancelled'].includes(x)) ? s : null;
        },
        120000,
        100,
      );
    },
  };
}

function tally(list) {
  const m = {};
  for (const x of list) m[x] = (m[x] || 0) + 1;
  return Object.entries(m)
    .map(([k, v]) => `${v} ${k}`)
    .join(', ');
}

/**
 * Watches the open media replies from t0 on: when they last fell to 0 (and stayed there until
 * stop), and when they first did. Ten blocking calls reach the host five at a time, so the count
 * can touch 0 between two waves while the queued calls have yet to arrive.
 */
function watchActive(cloud, t0) {
  let stopped = false;
  let first = null;
  let last = null;
  let prev = -1;
  const loop = (async () => {
    while (!stopped) {
      const a = await activeMedia(cloud);
      const now = Date.now();
      if (a === 0 && prev !== 0) {
        last = now - t0;
        if (first == null) first = last;
      } else if (a > 0) last = null;
      prev = a;
      await sleep(10);
    }
  })();
  return {
    async stop() {
      stopped = true;
      await loop;
      return { first, last };
    },
  };
}

/** Run 1: ten, then the cancel. */
async function cancelRun(eng, variant) {
  const ten = await startTen(eng, variant);
  const running = await plateau(eng.cloud, 10);
  const t0 = await ten.cancel();
  const watch = watchActive(eng.cloud, t0);
  const outcome = await ten.settled();
  await sleep(500);
  const { first, last } = await watch.stop();
  await eng.cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
  const stats = await eng.cloud.admin('GET', 'media/stats');
  const replies = ten.cancelReplies ? await ten.cancelReplies() : null;
  return { running, maxActive: stats.max_active, cancelMs: last, firstZeroMs: first, replies, outcome: tally(outcome), left: videosIn(eng.saveDir) };
}

/** Run 2: idle traces, then ten and a trace while they run. */
async function traceRun(eng, variant, idleCount) {
  const { cloud } = eng;
  await eng.run(PAGE_GO, '视频溯源');
  await freshRun(eng, RATE);
  const idle = [];
  for (const l of await links(cloud, idleCount, TRACE_SAMPLE)) idle.push(await eng.run(PAGE_TRACE, l.share_text));
  const [busyLink] = await links(cloud, 1, TRACE_SAMPLE);
  // Ten at once last about 3.2 s here; the batch gets a second ten queued behind them, so that ten
  // still run while the trace does. Ten raw calls last two waves by themselves.
  const ten = await startTen(eng, variant, variant === 'batch' ? 20 : 10);
  const running = await plateau(cloud, 10);
  if (variant === 'batch') await eng.run(PAGE_GO, '视频溯源');
  const busy = await eng.run(PAGE_TRACE, busyLink.share_text);
  const stillOpen = await activeMedia(cloud);
  const outcome = await ten.settled();
  const maxActive = (await cloud.admin('GET', 'media/stats')).max_active;
  await cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
  return { running, maxActive, idle, busy, stillOpen, outcome: tally(outcome), left: videosIn(eng.saveDir) };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const sec = (ms) => (ms == null ? 'never' : `${(ms / 1000).toFixed(2)} s`);

async function benchEngine(kind, opts) {
  const eng = kind === 'chromium' ? await chromiumEngine() : await windowEngine();
  const summary = [];
  try {
    await eng.cloud.admin('POST', 'reset');
    await eng.cloud.admin('POST', 'announcement', { announcement: null });
    await eng.open('/login');
    await eng.run(PAGE_SIGN_IN);
    await eng.run(PAGE_SETTINGS, { id: DEMO_ID, save: eng.saveDir });
    // The stored settings are read as the pages start.
    await sleep(1000);
    await eng.reload();
    await sleep(500);
    if ((await eng.run(async () => location.pathname)) === '/login') await eng.run(PAGE_SIGN_IN);
    console.log(`\n== ${eng.name} ==`);
    for (const variant of opts.variants) {
      const what =
        variant === 'raw'
          ? 'raw blocking POST /local/Download ×10 from the page'
          : 'batch page, concurrency 10: 10 links for the cancel, 20 for the trace';
      console.log(`\n-- ${what} (media paced at ${RATE / 1024} KiB/s per connection, ${FILE_SAMPLE}) --`);
      const cancels = [];
      const ratios = [];
      const maxes = [];
      for (let r = 1; r <= opts.rounds; r++) {
        const c = await cancelRun(eng, variant);
        const replies = c.replies ? `; page got cancel replies after ${c.replies.length ? `${(Math.min(...c.replies) / 1000).toFixed(2)}–${(Math.max(...c.replies) / 1000).toFixed(2)} s` : 'none'}` : '';
        const dip = c.firstZeroMs != null && c.firstZeroMs !== c.cancelMs ? ` (first touched 0 at ${sec(c.firstZeroMs)}, then queued calls opened more)` : '';
        console.log(
          `  round ${r} cancel: running at once ${c.running} (max_active ${c.maxActive}); CancelDownloadByID → host cancelled (active 0 for good) ${sec(c.cancelMs)}${dip}${replies}; ` +
            `tasks: ${c.outcome}; folder after: ${c.left.videos} videos, ${c.left.other} other files`,
        );
        if (c.cancelMs != null) cancels.push(c.cancelMs);
        maxes.push(c.maxActive);
        const t = await traceRun(eng, variant, opts.idle);
        const idle = median(t.idle);
        ratios.push(t.busy / idle);
        console.log(
          `  round ${r} trace:  idle ${t.idle.map((x) => (x / 1000).toFixed(2)).join(', ')} s (median ${(idle / 1000).toFixed(2)} s); during the ten ${(t.busy / 1000).toFixed(2)} s ` +
            `(${(t.busy / idle).toFixed(2)} × idle; media replies still open at its end: ${t.stillOpen}); running at once ${t.running} (max_active ${t.maxActive}, the trace's own probe included); tasks: ${t.outcome}; folder: ${t.left.videos} videos`,
        );
      }
      const line =
        `${eng.name}, ${variant}: Download calls at once (max_active) ${median(maxes)}; cancel → host ` +
        (cancels.length ? `${(median(cancels) / 1000).toFixed(2)} s (median of ${cancels.length})` : 'never reached 0') +
        `; trace during ten / idle ${median(ratios).toFixed(2)} (median of ${ratios.length})`;
      summary.push(line);
    }
  } finally {
    await eng.stop();
  }
  return summary;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  console.log(`bench/pages/connections: ${opts.rounds} round(s), ${opts.idle} idle trace(s) per round; engines ${opts.engines.join(', ')}; variants ${opts.variants.join(', ')}`);
  console.log(`test host ${process.env.VELMORA_TESTHOST || '(default)'}; window ${WINDOW_EXE}; ${os.cpus().length} cores; ${new Date().toISOString()}`);
  const summary = [];
  for (const e of opts.engines) {
    try {
      summary.push(...(await benchEngine(e, opts)));
    } catch (err) {
      console.log(`\n!! ${e}: ${err.stack || err}`);
      summary.push(`${e}: not measured (${String(err.message || err).split('\n')[0]})`);
    }
  }
  console.log('\n== summary ==');
  for (const l of summary) console.log('  ' + l);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
