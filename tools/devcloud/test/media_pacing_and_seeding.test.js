'use strict';
const { describe, it, before, beforeEach, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const { startDevCloud } = require('../testkit/start');
const { mediaFault, checkRecord } = require('../src/routes/admin_media');

const RATE = 8192;

// A GET that notes when each piece of the body arrived, relative to sending the request.
function timedGet(address, headers = {}) {
  return new Promise((resolve, reject) => {
    const began = performance.now();
    const pieces = [];
    const req = http.get(address, { headers, agent: false }, (res) => {
      res.on('data', (d) => pieces.push({ at: performance.now() - began, bytes: d.length }));
      res.on('end', () => resolve({ status: res.statusCode, pieces, bytes: pieces.reduce((n, p) => n + p.bytes, 0), seconds: (performance.now() - began) / 1000 }));
      res.on('error', reject);
    });
    req.on('error', reject);
  });
}

// The most bytes that ever arrived ahead of the pacing schedule counted from the first byte.
function mostAhead(pieces, rate) {
  if (pieces.length === 0) return 0;
  const start = pieces[0].at;
  let got = 0;
  let worst = 0;
  for (const p of pieces) {
    got += p.bytes;
    worst = Math.max(worst, got - ((p.at - start) / 1000) * rate);
  }
  return worst;
}

describe('media pacing and open-reply counts', { skip: !fs.existsSync('/usr/bin/ffmpeg') && 'no /usr/bin/ffmpeg', timeout: 90000 }, () => {
  let cloud;
  let token;
  let address; // signed address of the 1080x1920 fast-start sample
  let size;
  const stats = () => cloud.admin('GET', 'media/stats');

  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
    const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: 'https://v.douyin.com/demoHD01/' } });
    assert.equal(r.json.code, 200, r.text);
    address = r.json.data.source.download_url;
    size = (await timedGet(address)).bytes;
    assert.ok(size > 20000, `sample size ${size}`);
  });
  beforeEach(async () => {
    await cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    await cloud.admin('DELETE', 'media/stats');
  });
  after(() => cloud.stop());

  it('paces every connection on its own from the first byte, whole files and ranges alike', async () => {
    await cloud.admin('POST', 'media/rate', { bytes_per_sec: RATE });
    const half = Math.floor(size / 2);
    // Two at once: each gets the full rate, so both take as long as one alone would.
    const [whole, range] = await Promise.all([timedGet(address), timedGet(address, { Range: `bytes=${half}-` })]);
    assert.equal(whole.status, 200);
    assert.equal(whole.bytes, size);
    assert.equal(range.status, 206);
    assert.equal(range.bytes, size - half);
    for (const [what, got] of [['whole', whole], ['range', range]]) {
      const expected = got.bytes / RATE;
      assert.ok(Math.abs(got.seconds - expected) <= 0.3, `${what}: ${got.seconds.toFixed(2)} s for ${got.bytes} bytes, expected ${expected.toFixed(2)} ± 0.3 s`);
      assert.ok(mostAhead(got.pieces, RATE) <= 1024 + 1, `${what}: ${mostAhead(got.pieces, RATE)} bytes ahead of schedule`);
      assert.ok(got.pieces[0].at < 300, `${what}: first byte after ${got.pieces[0].at} ms`);
    }
    assert.deepEqual(await stats(), { active: 0, max_active: 2 });
  });

  it('counts open replies, restarts the peak on request, and stops pacing at 0 and on a reset', async () => {
    await cloud.admin('POST', 'media/rate', { bytes_per_sec: RATE });
    const three = [timedGet(address), timedGet(address), timedGet(address)];
    const until = Date.now() + 10000;
    let now = await stats();
    while (now.active < 3 && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 20));
      now = await stats();
    }
    assert.deepEqual(now, { active: 3, max_active: 3 });
    assert.deepEqual(await cloud.admin('DELETE', 'media/stats'), { active: 3, max_active: 3 });
    await Promise.all(three);
    assert.deepEqual(await stats(), { active: 0, max_active: 3 });
    assert.deepEqual(await cloud.admin('DELETE', 'media/stats'), { active: 0, max_active: 0 });

    // A forced rule's own rate wins over the admin rate for the replies it takes.
    await cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', rate_bytes_per_sec: 1024 * 1024 });
    assert.ok((await timedGet(address)).seconds < 1.5);

    await cloud.admin('POST', 'media/rate', { bytes_per_sec: 0 });
    assert.ok((await timedGet(address)).seconds < 1.5, 'rate 0 turns pacing off');
    await cloud.admin('POST', 'media/rate', { bytes_per_sec: RATE });
    await cloud.admin('POST', 'reset');
    token = await cloud.login();
    const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: 'https://v.douyin.com/demoHD01/' } });
    address = r.json.data.source.download_url;
    assert.ok((await timedGet(address)).seconds < 1.5, 'a reset turns pacing off');
    assert.deepEqual(await stats(), { active: 0, max_active: 1 });
  });

  it('refuses a bad rate and changes nothing', async () => {
    for (const v of [-1, 1.5, '8192', null, undefined]) {
      const r = await cloud.call('POST', '/__admin/media/rate', { body: { bytes_per_sec: v } });
      assert.equal(r.status, 400, JSON.stringify(v));
    }
    assert.ok((await timedGet(address)).seconds < 1.5);
  });

  it('keeps forced faults and adds pacing only where none is set', () => {
    assert.equal(mediaFault(null, 0), null);
    const forced = { dropAfterBytes: 10 };
    assert.equal(mediaFault(forced, 0), forced);
    assert.deepEqual(mediaFault(forced, 8192), { dropAfterBytes: 10, rateBytesPerSec: 8192, paceSliceBytes: 1024 });
    assert.deepEqual(mediaFault(null, 100), { rateBytesPerSec: 100, paceSliceBytes: 100 });
    const ownRate = { rateBytesPerSec: 5 };
    assert.equal(mediaFault(ownRate, 8192), ownRate);
  });
});

describe('seeded trace records and sample links', { timeout: 60000 }, () => {
  let cloud;
  let token;
  const records = async (page, pageSize = 15, as = token) => {
    const r = await cloud.call('GET', `/api/client/trace/records?page=${page}&page_size=${pageSize}`, { token: as });
    assert.equal(r.json.code, 200, r.text);
    return r.json.data;
  };
  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
  });
  after(() => cloud.stop());

  it('appends records exactly as given, newest first, paged like real ones', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const seeded = [];
    for (let i = 0; i < 29; i++) seeded.push({ title: `记录 ${i + 1}`, source_url: `https://v.douyin.com/seed${i}/`, source_download_url: '', deduct_points: 10 });
    seeded.push({ title: markup, video_info: { resolution: '720p', width: 1280 }, created_at: '2025-03-07T01:05:00Z' });
    seeded.push({ video_info: 'not json {' });
    const added = await cloud.admin('POST', 'trace-records', { records: seeded });
    assert.equal(added.ids.length, 31);
    assert.equal(added.total, 31);

    const first = await records(1);
    assert.equal(first.total, 31);
    assert.equal(first.list.length, 15);
    assert.deepEqual(first.list[0], { id: added.ids[30], created_at: first.list[0].created_at, title: '', source_url: '', source_download_url: '', deduct_points: 0, video_info: 'not json {' });
    assert.equal(first.list[1].title, markup);
    assert.deepEqual(first.list[1].video_info, { resolution: '720p', width: 1280 });
    assert.equal(first.list[1].created_at, '2025-03-07T01:05:00Z');
    const third = await records(3);
    assert.equal(third.list.length, 1);
    assert.equal(third.list[0].title, '记录 1');

    // Another user's list is untouched; a named user gets their own.
    const other = await cloud.login('planuser', 'demo123456');
    assert.equal((await records(1, 15, other)).total, 0);
    await cloud.admin('POST', 'trace-records', { username: 'planuser', records: [{ title: 'x' }] });
    assert.equal((await records(1, 15, other)).total, 1);
    assert.equal((await records(1)).total, 31);
  });

  it('refuses bad seeds as a whole and adds nothing', async () => {
    const before = (await records(1)).total;
    const cases = [
      { records: 'x' },
      {},
      { records: [{ title: 1 }] },
      { records: [{ title: 'ok' }, { deduct_points: -1 }] },
      { records: [{ titel: 'typo' }] },
      { records: [null] },
      { records: [{ created_at: 5 }] },
      { username: 'nobody', records: [{ title: 'x' }] },
    ];
    for (const body of cases) {
      const r = await cloud.call('POST', '/__admin/trace-records', { body });
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.equal(r.json.code, 400);
    }
    assert.equal((await records(1)).total, before);
    assert.equal(checkRecord({ source_download_url: 'http://a' }, 0).value.source_download_url, 'http://a');
  });

  it('hands out distinct share texts that all trace to the chosen sample', { skip: !fs.existsSync('/usr/bin/ffmpeg') && 'no /usr/bin/ffmpeg' }, async () => {
    const a = await cloud.admin('GET', 'links?count=4&sample=landscape-moov-end');
    const b = await cloud.admin('GET', 'links?count=2&sample=landscape-moov-end');
    assert.equal(a.sample, 'landscape-moov-end');
    const all = [...a.links, ...b.links];
    assert.equal(new Set(all.map((l) => l.share_text)).size, 6);
    assert.equal(new Set(all.map((l) => l.aweme_id)).size, 6);
    for (const l of all) {
      assert.match(l.share_text, /http/);
      assert.match(l.share_text.toLowerCase(), /douyin/);
      const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: l.share_text } });
      assert.equal(r.json.code, 200, r.text);
      assert.match(r.json.data.source.download_url, /\/media\/landscape-720p-moov-end\.mp4\?/);
      assert.equal(r.json.data.title, '城市夜景延时摄影 #旅行 #vlog: 第1集/上');
    }
    const hd = await cloud.admin('GET', 'links?count=1');
    assert.equal(hd.sample, 'portrait-hd');

    for (const q of ['count=0', 'count=1001', 'count=abc', 'count=2&sample=nope', 'sample=portrait-hd']) {
      const r = await cloud.call('GET', `/__admin/links?${q}`);
      assert.equal(r.status, 400, q);
    }
    // Without a query, the demo list as before.
    const demo = await cloud.admin('GET', 'links');
    assert.ok(Array.isArray(demo));
    assert.equal(demo[0].code, 'demoHD01');
  });
});
