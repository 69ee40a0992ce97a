'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const zlib = require('node:zlib');
const os = require('node:os');
const path = require('node:path');
const { startDevCloud } = require('../testkit/start');

describe('toolchain archives and share-link redirects', () => {
  let cloud;
  let token;
  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
  });
  after(() => cloud.stop());

  it('serves gzip archives whose digest and content match the configuration', async (t) => {
    if (!fs.existsSync('/usr/bin/ffmpeg')) return t.skip('no /usr/bin/ffmpeg');
    const r = await cloud.call('GET', '/api/client/config/ffmpeg-runtime', { token });
    assert.equal(r.json.code, 200, r.text);
    const cfg = r.json.data;
    assert.ok(cfg.version.trim() !== '');
    for (const name of ['ffmpeg', 'ffprobe']) {
      const f = cfg.files[name];
      assert.match(f.url, /^\//);
      for (const address of [cloud.base + f.url, f.mirror]) {
        const res = await fetch(address, { headers: { 'Accept-Encoding': 'identity' } });
        assert.equal(res.status, 200, address);
        assert.equal(res.headers.get('content-encoding'), null);
        const gz = Buffer.from(await res.arrayBuffer());
        assert.equal(crypto.createHash('sha256').update(gz).digest('hex'), f.sha256, address);
        assert.ok(zlib.gunzipSync(gz).equals(fs.readFileSync(`/usr/bin/${name}`)), `${name} unpacks to the binary`);
        // Resume from an offset, as the installer does.
        const part = await fetch(address, { headers: { Range: 'bytes=1000-' } });
        assert.equal(part.status, 206);
        assert.ok(Buffer.from(await part.arrayBuffer()).equals(gz.subarray(1000)));
      }
    }
  });

  it('answers the short-link shapes with two redirects to the video address', async () => {
    for (const code of ['demoBig03', 'someOtherCode']) {
      for (const entry of [`/v.douyin.com/${code}/`, `/s/${code}/`]) {
        let address = cloud.base + entry;
        const hops = [];
        for (;;) {
          const res = await fetch(address, { redirect: 'manual' });
          if (res.status !== 302) {
            assert.equal(res.status, 200);
            break;
          }
          address = new URL(res.headers.get('location'), address).toString();
          hops.push(address);
          assert.ok(hops.length <= 5, 'redirect loop');
        }
        assert.equal(hops.length, 2, entry);
        const landed = /\/video\/(\d+)/.exec(address);
        assert.ok(landed, address);
        // The landing id is the id the trace reports for the same link.
        const tr = await cloud.call('POST', '/api/client/trace', { token, body: { url: `https://v.douyin.com/${code}/` } });
        const traced = tr.json.data.meta.aweme_id;
        if (traced) assert.equal(landed[1], traced);
        const records = await cloud.call('GET', '/api/client/trace/records?page=1&page_size=1', { token });
        const info = JSON.parse(records.json.data.list[0].video_info);
        if (!traced) assert.equal(info.aweme_id, undefined, 'the sample without an id stores none either');
        if (code === 'demoBig03') assert.equal(landed[1], '7301000000000000003');
      }
    }
  });

  it('starts without ffmpeg and says so in the configuration reply', async () => {
    const emptyCache = fs.mkdtempSync(path.join(os.tmpdir(), 'devcloud-test-'));
    const bare = await startDevCloud(['--ffmpeg', '/nonexistent/ffmpeg', '--cache-dir', emptyCache]);
    let stopped = false;
    try {
      const t2 = await bare.login();
      const cfg = await bare.call('GET', '/api/client/config/ffmpeg-runtime', { token: t2 });
      assert.equal(cfg.json.code, 503);
      assert.match(cfg.json.msg, /ffmpeg/);
      const tr = await bare.call('POST', '/api/client/trace', { token: t2, body: { url: 'https://v.douyin.com/demoHD01/' } });
      assert.equal(tr.json.code, 503);
      assert.match(tr.json.msg, /演示视频不可用/);
      const info = await bare.call('GET', '/api/client/user/info', { token: t2 });
      assert.equal(info.json.data.total_points, 500, 'a failed trace charges nothing');
      assert.equal(await bare.stop(), 0, 'exits with status 0 on SIGTERM');
      stopped = true;
    } finally {
      if (!stopped) await bare.stop();
      fs.rmSync(emptyCache, { recursive: true, force: true });
    }
  });
});
