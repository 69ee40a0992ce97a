'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDevCloud } = require('../testkit/start');
const { rawGet } = require('../testkit/raw_http');

// Reads a statement the way the client does: six lines, the signature over the first five.
function readStatement(text, publicKey) {
  const lines = text.split('\n');
  assert.equal(lines.length, 7, text);
  assert.equal(lines[6], '');
  const signed = lines.slice(0, 5).join('\n') + '\n';
  const sig = Buffer.from(lines[5].replace(/^signature /, ''), 'base64');
  const field = (i, key) => {
    assert.ok(lines[i].startsWith(`${key} `), lines[i]);
    return lines[i].slice(key.length + 1);
  };
  assert.equal(lines[0], 'velmora-release 1');
  return {
    target: field(1, 'target'),
    version: field(2, 'version'),
    size: Number(field(3, 'size')),
    sha256: field(4, 'sha256'),
    valid: crypto.verify(null, Buffer.from(signed), publicKey, sig),
  };
}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

describe('release variants', { timeout: 60000 }, () => {
  let cloud;
  let dir;
  let data;
  let publicKey;
  let release;
  before(async () => {
    cloud = await startDevCloud();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devcloud-release-test-'));
    const pair = crypto.generateKeyPairSync('ed25519');
    publicKey = pair.publicKey;
    fs.writeFileSync(path.join(dir, 'key.pem'), pair.privateKey.export({ type: 'pkcs8', format: 'pem' }));
    data = crypto.randomBytes(3 * 1024 * 1024 + 17);
    fs.writeFileSync(path.join(dir, 'velmora-next'), data);
    release = await cloud.admin('POST', 'release', {
      file: path.join(dir, 'velmora-next'),
      key_file: path.join(dir, 'key.pem'),
      version: '9.0.0.0',
    });
  });
  after(async () => {
    await cloud.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('answers every variant with its address and the build facts', () => {
    assert.equal(release.name, 'velmora-next');
    assert.equal(release.size, data.length);
    assert.equal(release.sha256, sha256(data));
    assert.deepEqual(Object.keys(release.variants).sort(),
      ['badsig', 'good', 'old', 'othertarget', 'short', 'slow', 'tampered', 'truncated', 'unsigned']);
    for (const [v, url] of Object.entries(release.variants)) assert.equal(url, `${cloud.base}/static/release/${v}/velmora-next`);
  });

  it('serves each variant as it is meant to break', async () => {
    const fetchSig = async (v) => {
      const r = await fetch(`${release.variants[v]}.sig`);
      return { status: r.status, text: await r.text() };
    };
    const fetchBody = async (v) => Buffer.from(await (await fetch(release.variants[v])).arrayBuffer());
    const expected = { target: 'linux-x86_64', version: '9.0.0.0', size: data.length, sha256: sha256(data), valid: true };
    const cases = [
      { v: 'good', st: expected, body: data },
      { v: 'badsig', st: { ...expected, valid: false }, body: data },
      { v: 'old', st: { ...expected, version: '1.0.0.0' }, body: data },
      { v: 'othertarget', st: { ...expected, target: 'windows-x86_64' }, body: data },
      { v: 'short', st: expected, body: data.subarray(0, data.length >> 1) },
    ];
    for (const c of cases) {
      const sig = await fetchSig(c.v);
      assert.equal(sig.status, 200, c.v);
      assert.deepEqual(readStatement(sig.text, publicKey), c.st, c.v);
      assert.ok((await fetchBody(c.v)).equals(c.body), c.v);
    }
    const tampered = await fetchBody('tampered');
    assert.equal(tampered.length, data.length);
    let differing = 0;
    for (let i = 0; i < data.length; i++) if (tampered[i] !== data[i]) differing++;
    assert.equal(differing, 1);
    assert.deepEqual(readStatement((await fetchSig('tampered')).text, publicKey), expected);
    assert.equal((await fetchSig('unsigned')).status, 404);
    assert.ok((await fetchBody('unsigned')).equals(data));
  });

  it('declares the full length and cuts the truncated variant at half', async () => {
    const r = rawGet(release.variants.truncated);
    const done = await r.done.catch(() => null);
    const head = await r.response;
    assert.equal(Number(head.headers['content-length']), data.length);
    assert.equal(r.received().length, data.length >> 1);
    assert.ok(r.received().equals(data.subarray(0, data.length >> 1)));
    if (done) assert.equal(done.complete, false);
  });

  it('answers HEAD with Content-Length and paces the slow variant to about 4 MiB/s', async () => {
    const head = await fetch(release.variants.good, { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers.get('content-length')), data.length);
    const sigHead = await fetch(`${release.variants.good}.sig`, { method: 'HEAD' });
    assert.ok(Number(sigHead.headers.get('content-length')) > 100);
    const started = Date.now();
    const body = Buffer.from(await (await fetch(release.variants.slow)).arrayBuffer());
    const seconds = (Date.now() - started) / 1000;
    assert.ok(body.equals(data));
    // 3 MiB at 4 MiB/s: never faster than the pace allows (slower only under load).
    assert.ok(seconds >= 0.6, `${seconds}s`);
  });

  it('refuses bad registrations and unknown releases', async () => {
    const bad = [
      { key_file: path.join(dir, 'key.pem'), version: '9.0' },
      { file: path.join(dir, 'velmora-next'), key_file: path.join(dir, 'key.pem'), version: '9.x' },
      { file: path.join(dir, 'missing'), key_file: path.join(dir, 'key.pem'), version: '9.0' },
      { file: path.join(dir, 'velmora-next'), key_file: path.join(dir, 'velmora-next'), version: '9.0' },
    ];
    for (const body of bad) {
      const r = await cloud.call('POST', '/__admin/release', { body });
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.equal(r.json.code, 400);
    }
    assert.equal((await fetch(`${cloud.base}/static/release/good/nothing`)).status, 404);
    assert.equal((await fetch(`${cloud.base}/static/release/nosuch/velmora-next`)).status, 404);
  });

  it('holds a download back with a forced delay and takes a given statement as is', async () => {
    const sigPath = path.join(dir, 'given.sig');
    fs.writeFileSync(sigPath, 'velmora-release 1\ngiven\n');
    const given = await cloud.admin('POST', 'release', {
      file: path.join(dir, 'velmora-next'),
      key_file: path.join(dir, 'key.pem'),
      sig_file: sigPath,
      version: '9.0.0.0',
    });
    assert.equal(await (await fetch(`${given.variants.good}.sig`)).text(), 'velmora-release 1\ngiven\n');
    await cloud.admin('POST', 'force', { path: '/static/release/good/velmora-next', method: 'GET', delay_ms: 700 });
    const started = Date.now();
    const body = Buffer.from(await (await fetch(given.variants.good)).arrayBuffer());
    assert.ok(Date.now() - started >= 650);
    assert.ok(body.equals(data));
  });
});
