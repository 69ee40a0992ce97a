#!/usr/bin/env node
'use strict';
// Encode-and-draw time of the recharge page's payment code in Debian's Chromium. Run by hand:
//
//   node bench/pages/qr_bench.js [--runs 50]
//
// Needs `npm ci` in frontend/ (qrcode, esbuild) and e2e/ (playwright-core). The page's own renderer
// (frontend/src/lib/recharge/qr.ts: qrcode, level M, 416 px, margin 1) is bundled with esbuild and
// served from 127.0.0.1; each run renders a fresh 55-character payment address to a PNG data
// address and waits until the image is decoded. "first" is the first run after the page loads
// (cold code); the goals are median <= 50 ms and first <= 250 ms. The last code is read back with
// jsqr, as a phone would, so a renderer drawing the wrong code cannot pass.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(REPO, 'e2e', 'node_modules', 'playwright-core'));
const esbuild = require(path.join(REPO, 'frontend', 'node_modules', 'esbuild'));
const { FLAGS } = require(path.join(REPO, 'e2e', 'lib', 'browser.js'));
const { decodeQrPng } = require(path.join(REPO, 'e2e', 'lib', 'qr.js'));

const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const GOALS = { median: 50, first: 250 };

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? Number(process.argv[i + 1]) : fallback;
}

/** The payment address of order n: always 55 characters, like the cloud's scan addresses. */
function payAddress(n) {
  const base = 'https://pay.example.com/pay/scan/';
  const order = 'P' + String(20261217000000000000n + BigInt(n));
  const text = base + order;
  return text + 'x'.repeat(Math.max(0, 55 - text.length));
}

async function bundle() {
  const entry = path.join(REPO, 'frontend', 'src', 'lib', 'recharge', 'qr.ts');
  const out = await esbuild.build({
    stdin: {
      contents: `import { renderPayQr } from ${JSON.stringify(entry)}; window.renderPayQr = renderPayQr;`,
      resolveDir: path.join(REPO, 'frontend'),
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    nodePaths: [path.join(REPO, 'frontend', 'node_modules')],
  });
  return out.outputFiles[0].text;
}

function serve(script) {
  const page = '<!doctype html><meta charset="utf-8"><title>qr bench</title><script src="/qr.js"></script>';
  const server = http.createServer((req, res) => {
    if (req.url === '/qr.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end(script);
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, i)];
}

async function main() {
  const runs = argValue('--runs', 50);
  const texts = Array.from({ length: runs }, (_, i) => payAddress(i));
  if (texts.some((t) => t.length !== 55)) throw new Error('payment address is not 55 characters');
  const server = await serve(await bundle());
  const base = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-qrbench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1280, height: 820 },
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(base);
    await page.waitForFunction(() => typeof window.renderPayQr === 'function', null, { timeout: 15000 });
    const result = await page.evaluate(async (list) => {
      const times = [];
      let width = 0;
      let last = '';
      for (const text of list) {
        const t0 = performance.now();
        const url = await window.renderPayQr(text);
        const img = new Image();
        img.src = url;
        await img.decode();
        times.push(performance.now() - t0);
        width = img.naturalWidth;
        last = url;
      }
      return { times, width, last };
    }, texts);
    if (result.width !== 416) throw new Error(`the code is ${result.width} px wide, not 416`);
    // A fast renderer that draws the wrong code would be no result at all.
    const read = decodeQrPng(Buffer.from(result.last.split(',')[1], 'base64'));
    if (read !== texts[texts.length - 1]) throw new Error(`the last code reads ${JSON.stringify(read)}`);
    const [first] = result.times;
    const sorted = [...result.times].sort((a, b) => a - b);
    const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
    const p95 = percentile(sorted, 95);
    const version = context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent));
    const qrVersion = JSON.parse(fs.readFileSync(path.join(REPO, 'frontend', 'node_modules', 'qrcode', 'package.json'), 'utf8')).version;
    const verdict = (ok) => (ok ? 'pass' : 'FAIL');
    console.log(`QR encode + draw, 416 px, level M, margin 1, 55-character address, image decoded`);
    console.log(`  qrcode ${qrVersion}, ${version}, ${runs} runs`);
    console.log(`  first  ${first.toFixed(1)} ms   (goal <= ${GOALS.first} ms: ${verdict(first <= GOALS.first)})`);
    console.log(`  median ${median.toFixed(1)} ms   (goal <= ${GOALS.median} ms: ${verdict(median <= GOALS.median)})`);
    console.log(`  p95    ${p95.toFixed(1)} ms`);
    console.log(`  min ${sorted[0].toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`);
  } finally {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
