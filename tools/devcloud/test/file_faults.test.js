'use strict';
const { describe, it, before, beforeEach, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startDevCloud } = require('../testkit/start');
const { rawGet } = require('../testkit/raw_http');
const { endedReplies, lastSeq } = require('../testkit/log_wait');

const inverted = (buf, at) => {
  const copy = Buffer.from(buf);
  copy[at] ^= 0xff;
  return copy;
};

// Every test has a deadline: a fault that misfires can leave a reply that never ends.
describe('forced faults on served files', { skip: !fs.existsSync('/usr/bin/ffmpeg') && 'no /usr/bin/ffmpeg', timeout: 60000 }, () => {
  let cloud;
  let token;
  let archive; // the ffmpeg archive's path on the cloud
  let gz; // its bytes
  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
    const cfg = await cloud.call('GET', '/api/client/config/ffmpeg-runtime', { token });
    assert.equal(cfg.json.code, 200, cfg.text);
    archive = cfg.json.data.files.ffmpeg.url;
    gz = (await rawGet(cloud.base + archive).done).body;
    assert.equal(gz.length, cfg.json.data.files.ffmpeg.size);
  });
  after(() => cloud.stop());
  // A rule a failed test left behind must not shape the next test's replies.
  beforeEach(() => cloud.admin('DELETE', 'force'));

  const force = (rule) => cloud.admin('POST', 'force', { path: archive, ...rule });

  it('ignores the range and inverts the byte at a file offset, for `count` replies', async () => {
    const at = 1500;
    const cases = [
      { rule: { ignore_range: true }, range: 'bytes=1000-', status: 200, body: () => gz },
      { rule: null, range: 'bytes=1000-', status: 206, body: () => gz.subarray(1000), why: 'the rule was used up' },
      { rule: { corrupt_at: at, count: 3 }, range: 'bytes=1000-', status: 206, body: () => inverted(gz, at).subarray(1000) },
      { rule: null, range: 'bytes=2000-', status: 206, body: () => gz.subarray(2000), why: 'the offset lies before the range' },
      { rule: null, range: undefined, status: 200, body: () => inverted(gz, at), why: 'third reply of count 3' },
      { rule: null, range: undefined, status: 200, body: () => gz, why: 'count 3 used up' },
      { rule: { corrupt_at: at, ignore_range: true }, range: 'bytes=1000-', status: 200, body: () => inverted(gz, at) },
      { rule: { corrupt_at: gz.length - 1 }, range: `bytes=${gz.length - 10}-`, status: 206, body: () => inverted(gz, gz.length - 1).subarray(gz.length - 10) },
    ];
    for (const [i, c] of cases.entries()) {
      if (c.rule) await force(c.rule);
      const got = await rawGet(cloud.base + archive, c.range ? { Range: c.range } : {}).done;
      const label = `case ${i} ${JSON.stringify(c.rule)} ${c.range || 'no range'} ${c.why || ''}`;
      assert.equal(got.status, c.status, label);
      assert.ok(got.complete, label);
      assert.equal(Number(got.headers['content-length']), c.body().length, label);
      assert.ok(got.body.equals(c.body()), label);
    }
    assert.deepEqual(await cloud.admin('GET', 'force'), [], 'no rule left over');
  });

  it('cuts the connection after N body bytes, with the full length promised', async () => {
    const cases = [
      { n: 0, range: undefined, status: 200, start: 0 },
      { n: 1000, range: 'bytes=100-', status: 206, start: 100 },
      { n: 70000, range: undefined, status: 200, start: 0 }, // more than one read chunk
    ];
    for (const c of cases) {
      const since = await lastSeq(cloud);
      await force({ drop_after_bytes: c.n });
      const got = await rawGet(cloud.base + archive, c.range ? { Range: c.range } : {}).done;
      const label = JSON.stringify(c);
      assert.equal(got.status, c.status, label);
      assert.equal(Number(got.headers['content-length']), gz.length - c.start, label);
      assert.equal(got.complete, false, label);
      assert.ok(got.body.equals(gz.subarray(c.start, c.start + c.n)), `${label}: exactly the first N bytes`);
      const [entry] = await endedReplies(cloud, { since, pathPrefix: archive });
      assert.deepEqual([entry.status, entry.bytes_sent, entry.complete], [c.status, c.n, false], label);
    }
    // A drop beyond the body leaves the reply whole.
    await force({ drop_after_bytes: gz.length });
    const whole = await rawGet(cloud.base + archive).done;
    assert.ok(whole.complete && whole.body.equals(gz));
  });

  it('cuts a signed video the same way', async () => {
    const tr = await cloud.call('POST', '/api/client/trace', { token, body: { url: 'https://v.douyin.com/demoHD01/' } });
    assert.equal(tr.json.code, 200, tr.text);
    const address = tr.json.data.source.download_url;
    const video = (await rawGet(address).done).body;
    const since = await lastSeq(cloud);
    await cloud.admin('POST', 'force', { path: '/media/*', method: 'GET', drop_after_bytes: 4096, corrupt_at: 8 });
    const got = await rawGet(address, { Range: 'bytes=0-' }).done;
    assert.equal(got.status, 206);
    assert.equal(got.complete, false);
    assert.ok(got.body.equals(inverted(video, 8).subarray(0, 4096)));
    const [entry] = await endedReplies(cloud, { since, pathPrefix: '/media/' });
    assert.equal(entry.bytes_sent, 4096);
  });

  it('goes silent after N bytes with the connection left open', async () => {
    const since = await lastSeq(cloud);
    await force({ stall_after_bytes: 700 });
    const get = rawGet(cloud.base + archive);
    await get.bytes(700);
    // Nothing more arrives and the reply stays open: the log has no end for it yet.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(get.received().length, 700);
    assert.ok(get.received().equals(gz.subarray(0, 700)));
    const [open] = await cloud.admin('GET', `requests?since=${since}`);
    assert.equal(open.status, null, 'a stalled reply has not ended');
    get.abort();
    const [entry] = await endedReplies(cloud, { since, pathPrefix: archive });
    assert.deepEqual([entry.status, entry.bytes_sent, entry.complete], [200, 700, false]);
  });

  it('paces the body at the given rate', async () => {
    const rate = 40000;
    const end = rate - 1; // one second's worth
    await force({ rate_bytes_per_sec: rate });
    const began = Date.now();
    const got = await rawGet(cloud.base + archive, { Range: `bytes=0-${end}` }).done;
    const took = Date.now() - began;
    assert.ok(got.complete && got.body.equals(gz.subarray(0, end + 1)));
    // The last twentieth of the body may leave at once; everything before it is paced.
    assert.ok(took >= 900, `took ${took} ms for ${rate} bytes at ${rate} B/s`);
  });

  it('adds reply headers, to file replies and to forced statuses', async () => {
    await force({ headers: { 'Content-Encoding': 'gzip', 'X-Devcloud-Test': 'yes', 'content-type': 'application/x-test' } });
    const got = await rawGet(cloud.base + archive, { 'Accept-Encoding': 'identity' }).done;
    assert.equal(got.headers['content-encoding'], 'gzip');
    assert.equal(got.headers['x-devcloud-test'], 'yes');
    assert.equal(got.headers['content-type'], 'application/x-test', 'a given header replaces the usual one');
    assert.ok(got.body.equals(gz), 'the body is the archive as stored');

    for (const status of [404, 503]) {
      const since = await lastSeq(cloud);
      await force({ status, headers: { 'Retry-After': '1' } });
      const r = await rawGet(cloud.base + archive).done;
      assert.equal(r.status, status);
      assert.equal(r.headers['retry-after'], '1');
      assert.equal(JSON.parse(r.body.toString()).code, status);
      const [entry] = await endedReplies(cloud, { since, pathPrefix: archive });
      assert.deepEqual([entry.status, entry.bytes_sent, entry.complete], [status, r.body.length, true]);
    }
  });

  it('delays, then applies the file fault', async () => {
    await force({ delay_ms: 300, corrupt_at: 0 });
    const began = Date.now();
    const got = await rawGet(cloud.base + archive).done;
    assert.ok(Date.now() - began >= 300);
    assert.ok(got.body.equals(inverted(gz, 0)));
  });

  it('refuses rules it cannot apply, naming the field', async () => {
    const cases = [
      [{ drop_after_bytes: 10, stall_after_bytes: 10 }, /drop_after_bytes 与 stall_after_bytes/],
      [{ drop_after_bytes: -1 }, /drop_after_bytes/],
      [{ stall_after_bytes: 1.5 }, /stall_after_bytes/],
      [{ rate_bytes_per_sec: 0 }, /rate_bytes_per_sec/],
      [{ corrupt_at: '5' }, /corrupt_at/],
      [{ ignore_range: 'yes' }, /ignore_range/],
      [{ headers: ['Content-Encoding: gzip'] }, /headers/],
      [{ headers: { 'X-A': 'a\r\nSet-Cookie: b' } }, /headers 的值无效/],
      [{ headers: { 'Bad Name': 'x' } }, /headers 的名称无效/],
      [{ headers: { 'X-N': 5 } }, /headers 的值无效/],
      [{ headers: { 'X-Text': '中文' } }, /headers 的值无效/],
      [{ stall_after_byte: 10 }, /未知的字段：stall_after_byte/],
      [{}, /需要/],
      [{ ignore_range: false }, /需要/],
    ];
    for (const [rule, msg] of cases) {
      const r = await cloud.call('POST', '/__admin/force', { body: { path: archive, ...rule } });
      assert.equal(r.status, 400, JSON.stringify(rule));
      assert.match(r.json.msg, msg, JSON.stringify(rule));
    }
    assert.deepEqual(await cloud.admin('GET', 'force'), []);
  });
});
