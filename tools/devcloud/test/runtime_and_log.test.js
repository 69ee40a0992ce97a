'use strict';
const { describe, it, before, beforeEach, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');
const { startDevCloud } = require('../testkit/start');
const { rawGet } = require('../testkit/raw_http');
const { endedReplies, lastSeq } = require('../testkit/log_wait');

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const FAILING = '#!/bin/sh\nexit 3\n';
const SLEEPING = '#!/bin/sh\nsleep 30\n';

describe('toolchain stand-ins and versions', { skip: !fs.existsSync('/usr/bin/ffmpeg') && 'no /usr/bin/ffmpeg', timeout: 60000 }, () => {
  let cloud;
  let token;
  let real; // the configuration before any change
  const config = async () => {
    const r = await cloud.call('GET', '/api/client/config/ffmpeg-runtime', { token });
    assert.equal(r.json.code, 200, r.text);
    return r.json.data;
  };
  const fetchArchive = async (address, headers = {}) => rawGet(address, { 'Accept-Encoding': 'identity', ...headers }).done;

  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
    real = await config();
  });
  after(() => cloud.stop());
  beforeEach(() => cloud.admin('POST', 'runtime', { version: null, config: null, replace: null }));

  it('serves a text in place of an executable, under its own key, digest and size', async () => {
    const state = await cloud.admin('POST', 'runtime', { replace: { ffprobe: FAILING } });
    const cfg = await config();
    assert.deepEqual(state.current, { code: 200, msg: 'success', data: cfg }, 'the admin reply shows what the client gets');
    assert.equal(cfg.version, real.version);
    assert.deepEqual(cfg.files.ffmpeg, real.files.ffmpeg, 'the other file stays the real one');
    const f = cfg.files.ffprobe;
    assert.notEqual(f.url, real.files.ffprobe.url);
    assert.notEqual(f.sha256, real.files.ffprobe.sha256);
    const key = /^\/static\/runtime\/([0-9a-f]{16})\/ffprobe\.gz$/.exec(f.url);
    assert.ok(key, f.url);
    assert.equal(f.mirror, `${cloud.base}/static/runtime-mirror/${key[1]}/ffprobe.gz`);
    assert.deepEqual(state.replace, { ffprobe: { key: key[1], sha256: f.sha256, size: f.size } });
    for (const address of [cloud.base + f.url, f.mirror]) {
      const got = await fetchArchive(address);
      assert.equal(got.status, 200, address);
      assert.equal(got.headers['content-encoding'], undefined);
      assert.equal(got.body.length, f.size);
      assert.equal(sha256(got.body), f.sha256);
      assert.equal(zlib.gunzipSync(got.body).toString(), FAILING);
      const part = await fetchArchive(address, { Range: 'bytes=5-' });
      assert.equal(part.status, 206);
      assert.equal(part.headers['content-range'], `bytes 5-${f.size - 1}/${f.size}`);
      assert.ok(part.body.equals(got.body.subarray(5)));
    }
    // The real archive is still there for a client that got the old configuration.
    assert.equal((await fetchArchive(cloud.base + real.files.ffprobe.url)).status, 200);

    // A new map replaces the old one; null restores the real files, and the stand-in is gone.
    await cloud.admin('POST', 'runtime', { replace: { ffmpeg: SLEEPING } });
    const second = await config();
    assert.deepEqual(second.files.ffprobe, real.files.ffprobe);
    assert.equal(zlib.gunzipSync((await fetchArchive(cloud.base + second.files.ffmpeg.url)).body).toString(), SLEEPING);
    const restored = await cloud.admin('POST', 'runtime', { replace: null });
    assert.equal(restored.replace, null);
    assert.deepEqual(await config(), real);
    assert.equal((await fetchArchive(cloud.base + f.url)).status, 404);
  });

  it('reports another version with the same files, and restores the real one', async () => {
    await cloud.admin('POST', 'runtime', { version: '6.0' });
    const up = await config();
    assert.equal(up.version, '6.0');
    assert.deepEqual(up.files, real.files);
    await cloud.admin('POST', 'runtime', { version: '6.0', replace: { ffprobe: FAILING } });
    const both = await config();
    assert.equal(both.version, '6.0');
    assert.equal(zlib.gunzipSync((await fetchArchive(cloud.base + both.files.ffprobe.url)).body).toString(), FAILING);
    for (const restore of [null, '']) {
      await cloud.admin('POST', 'runtime', { version: '6.0' });
      await cloud.admin('POST', 'runtime', { version: restore });
      assert.equal((await config()).version, real.version, `version ${JSON.stringify(restore)}`);
    }
  });

  it('refuses bad input without changing anything', async () => {
    await cloud.admin('POST', 'runtime', { version: '6.0' });
    const cases = [
      [{ version: '7.0', replace: { ffplay: 'x' } }, /replace 只能替换/],
      [{ version: '7.0', replace: { ffmpeg: 5 } }, /replace\.ffmpeg 必须是文本/],
      [{ version: '7.0', replace: 'x' }, /replace 必须是/],
      [{ version: 7 }, /version/],
      [{ config: [1], version: '7.0' }, /config/],
    ];
    for (const [body, msg] of cases) {
      const r = await cloud.call('POST', '/__admin/runtime', { body });
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.match(r.json.msg, msg);
    }
    const state = await cloud.admin('GET', 'runtime');
    assert.equal(state.version, '6.0');
    assert.equal(state.replace, null);
  });

  it('forgets stand-ins, versions and forced replies on reset', async () => {
    await cloud.admin('POST', 'runtime', { version: '6.0', replace: { ffmpeg: FAILING } });
    await cloud.admin('POST', 'force', { path: '/static/*', status: 503, count: 5 });
    await cloud.admin('POST', 'reset');
    token = await cloud.login(); // a reset signs everyone out
    assert.deepEqual(await config(), real);
    assert.deepEqual(await cloud.admin('GET', 'force'), []);
    assert.equal((await fetchArchive(cloud.base + real.files.ffmpeg.url)).status, 200);
  });
});

describe('the request log', { timeout: 60000 }, () => {
  let cloud;
  before(async () => {
    cloud = await startDevCloud();
  });
  after(() => cloud.stop());

  it('records the request headers and query, and each reply\'s status and bytes once it ends', async () => {
    const token = await cloud.login();
    const cfg = await cloud.call('GET', '/api/client/config/ffmpeg-runtime', { token });
    const haveArchive = cfg.json.code === 200;
    const archive = haveArchive ? cfg.json.data.files.ffmpeg : null;

    const since = await lastSeq(cloud);
    const version = await rawGet(`${cloud.base}/api/client/version`).done;
    const cases = [{ path: '/api/client/version', status: 200, bytes: version.body.length, complete: true }];
    if (haveArchive) {
      await rawGet(`${cloud.base}${archive.url}?r=1700000000123456789`, { Range: 'bytes=100-' }).done;
      cases.push({ path: archive.url, status: 206, bytes: archive.size - 100, complete: true, range: 'bytes=100-', query: { r: '1700000000123456789' } });
      await new Promise((resolve, reject) => {
        require('node:http').request(cloud.base + archive.url, { method: 'HEAD', agent: false }, (res) => {
          res.resume();
          res.on('end', resolve);
        }).on('error', reject).end();
      });
      cases.push({ path: archive.url, status: 200, bytes: 0, complete: true });
    }
    await cloud.admin('POST', 'force', { path: '/api/client/version', drop: true });
    await rawGet(`${cloud.base}/api/client/version`).done.catch(() => {});
    cases.push({ path: '/api/client/version', status: 0, bytes: 0, complete: false });

    const entries = await endedReplies(cloud, { since, count: cases.length });
    for (const [i, c] of cases.entries()) {
      const e = entries[i];
      assert.equal(e.path, c.path, `entry ${i}`);
      assert.deepEqual([e.status, e.bytes_sent, e.complete], [c.status, c.bytes, c.complete], `entry ${i} ${c.path}`);
      if (c.range) assert.equal(e.headers.range, c.range);
      if (c.query) assert.deepEqual(e.query, c.query);
    }
  });
});
