'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDevCloud } = require('../testkit/start');

describe('signed video addresses', () => {
  let cloud;
  let token;
  const trace = async (url) => {
    const r = await cloud.call('POST', '/api/client/trace', { token, body: { url } });
    assert.equal(r.json.code, 200, r.text);
    return r.json.data.source.download_url;
  };

  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
  });
  after(() => cloud.stop());

  it('serves the exact bytes of a range under a good signature', async () => {
    const address = await trace('https://www.douyin.com/video/7301000000000000001');
    const whole = Buffer.from(await (await fetch(address)).arrayBuffer());
    assert.ok(whole.length > 1000);
    assert.equal(whole.toString('latin1', 4, 8), 'ftyp');

    const cases = [
      { range: 'bytes=100-199', start: 100, end: 199 },
      { range: `bytes=${whole.length - 10}-`, start: whole.length - 10, end: whole.length - 1 },
      { range: 'bytes=-16', start: whole.length - 16, end: whole.length - 1 },
      { range: `bytes=5-${whole.length + 500}`, start: 5, end: whole.length - 1 },
    ];
    for (const c of cases) {
      const res = await fetch(address, { headers: { Range: c.range } });
      assert.equal(res.status, 206, c.range);
      assert.equal(res.headers.get('content-range'), `bytes ${c.start}-${c.end}/${whole.length}`, c.range);
      assert.equal(res.headers.get('accept-ranges'), 'bytes');
      const got = Buffer.from(await res.arrayBuffer());
      assert.ok(got.equals(whole.subarray(c.start, c.end + 1)), `bytes of ${c.range}`);
    }

    const head = await fetch(address, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers.get('content-length')), whole.length);

    const beyond = await fetch(address, { headers: { Range: `bytes=${whole.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers.get('content-range'), `bytes */${whole.length}`);
  });

  it('refuses tampered, unsigned and expired addresses with 403', async () => {
    const address = new URL(await trace('https://v.douyin.com/demoHD01/'));
    const tampered = [
      (u) => u.searchParams.set('sig', u.searchParams.get('sig').replace(/^./, (c) => (c === '0' ? '1' : '0'))),
      (u) => u.searchParams.set('expires', String(Number(u.searchParams.get('expires')) + 3600)),
      (u) => u.searchParams.delete('sig'),
      (u) => {
        u.pathname = u.pathname.replace('portrait-hd-faststart', 'portrait-large-moov-end');
      },
    ];
    for (const change of tampered) {
      const u = new URL(address);
      change(u);
      const res = await fetch(u, { headers: { Range: 'bytes=0-9' } });
      assert.equal(res.status, 403, u.toString());
    }

    await cloud.admin('POST', 'urls/ttl', { seconds: -1 });
    const born = await trace('https://v.douyin.com/demoHD01/');
    const expired = await fetch(born, { headers: { Range: 'bytes=0-9' } });
    assert.equal(expired.status, 403);
    assert.equal((await expired.json()).msg, '下载地址已过期');
    await cloud.admin('POST', 'urls/ttl', { seconds: 600 });

    const fresh = await trace('https://v.douyin.com/demoHD01/');
    assert.equal((await fetch(fresh, { headers: { Range: 'bytes=0-9' } })).status, 206);
    await cloud.admin('POST', 'urls/expire');
    assert.equal((await fetch(fresh, { headers: { Range: 'bytes=0-9' } })).status, 403);
  });
});
