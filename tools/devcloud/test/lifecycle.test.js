'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { createDevCloud } = require('../src/server');
const { DEFAULTS } = require('../src/options');
const { startDevCloud } = require('../testkit/start');
const { rawGet } = require('../testkit/raw_http');
const { endedReplies, lastSeq } = require('../testkit/log_wait');

const RUN = path.join(__dirname, '..', 'run');
const haveFFmpeg = fs.existsSync('/usr/bin/ffmpeg');

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

async function archivePath(base) {
  const res = await fetch(`${base}/__admin/runtime`);
  const state = (await res.json()).data;
  assert.equal(state.current.code, 200, JSON.stringify(state.current));
  return state.current.data.files.ffmpeg.url;
}

describe('starting and stopping', { timeout: 60000 }, () => {
  it('prints the listening line a launcher waits for, and stops on SIGTERM with status 0', async () => {
    const child = spawn(RUN, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      const lines = [];
      const base = await withDeadline(new Promise((resolve, reject) => {
        readline.createInterface({ input: child.stdout }).on('line', (line) => {
          lines.push(line);
          const m = /^devcloud listening (http:\/\/127\.0\.0\.1:([0-9]+))$/.exec(line);
          if (m) resolve({ url: m[1], port: Number(m[2]) });
        });
        exited.then((how) => reject(new Error(`exited first: ${JSON.stringify(how)}`)));
      }), 20000, 'the listening line');
      assert.deepEqual(lines, ['devcloud demo user: demo', 'devcloud demo password: demo123456', `devcloud listening ${base.url}`]);
      assert.ok(base.port > 0 && base.port < 65536);
      const version = await (await fetch(`${base.url}/api/client/version`)).json();
      assert.equal(version.code, 200, 'it serves once the line is out');
    } finally {
      child.kill('SIGTERM');
    }
    assert.deepEqual(await withDeadline(exited, 10000, 'exit after SIGTERM'), { code: 0, signal: null });
  });

  it('closes with a reply still stalled, ending its connection', { skip: !haveFFmpeg && 'no /usr/bin/ffmpeg' }, async () => {
    const cloud = await createDevCloud({ ...DEFAULTS }, () => {});
    const base = await cloud.listen(0);
    let closed = false;
    try {
      const archive = await archivePath(base);
      const force = await fetch(`${base}/__admin/force`, { method: 'POST', body: JSON.stringify({ path: archive, stall_after_bytes: 10 }) });
      assert.equal(force.status, 200);
      const get = rawGet(base + archive);
      await withDeadline(get.bytes(10), 10000, 'the first bytes');
      // Without the open connections ended, close() would wait for the peer for ever.
      await withDeadline(cloud.close(), 10000, 'close()');
      closed = true;
      const ended = await withDeadline(get.done, 10000, 'the client seeing the end');
      assert.equal(ended.complete, false);
      assert.equal(ended.body.length, 10);
    } finally {
      if (!closed) await cloud.close();
    }
  });

  it('ends a stalled reply on an admin reset, which also drops pending faults', { skip: !haveFFmpeg && 'no /usr/bin/ffmpeg' }, async () => {
    const cloud = await startDevCloud();
    try {
      const archive = await archivePath(cloud.base);
      const since = await lastSeq(cloud);
      await cloud.admin('POST', 'force', { path: archive, stall_after_bytes: 10, count: 3 });
      const get = rawGet(cloud.base + archive);
      await withDeadline(get.bytes(10), 10000, 'the first bytes');
      await cloud.admin('POST', 'reset');
      const ended = await withDeadline(get.done, 10000, 'the stalled reply ending');
      assert.equal(ended.complete, false);
      assert.deepEqual(await cloud.admin('GET', 'force'), []);
      const next = await withDeadline(rawGet(cloud.base + archive).done, 10000, 'a normal reply');
      assert.ok(next.complete, 'the remaining stalls were dropped');
      const [entry] = await endedReplies(cloud, { since: 0, pathPrefix: archive });
      assert.ok(entry.seq > since);
      assert.deepEqual([entry.status, entry.complete], [200, true], 'the log starts afresh at the reset');
    } finally {
      await cloud.stop();
    }
  });
});
