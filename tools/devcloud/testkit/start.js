'use strict';
// Starts the real development cloud as a child process on a free port and talks to it.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const MAIN = path.join(__dirname, '..', 'src', 'main.js');
const LISTENING = /^devcloud listening (http:\/\/127\.0\.0\.1:\d+)$/;

function startDevCloud(extraArgs = []) {
  const child = spawn(process.execPath, [MAIN, '--port', '0', ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const fail = (why) => {
      child.kill('SIGKILL');
      reject(new Error(`devcloud did not start: ${why}\n${stderr}`));
    };
    const timer = setTimeout(() => fail('no listening line within 20 s'), 20000);
    child.once('exit', (code) => fail(`exited with ${code}`));
    lines.on('line', (line) => {
      const m = LISTENING.exec(line);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve(makeClient(child, m[1]));
    });
  });
}

function makeClient(child, base) {
  async function call(method, p, { body, token, raw, headers = {} } = {}) {
    const h = { Accept: 'application/json', ...headers };
    if (body !== undefined || raw !== undefined) h['Content-Type'] = 'application/json';
    if (token) h.Authorization = `Bearer ${token}`;
    const res = await fetch(base + p, { method, headers: h, body: raw !== undefined ? raw : body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // left null: callers assert on it
    }
    return { status: res.status, json, text };
  }
  return {
    base,
    call,
    async login(username = 'demo', password = 'demo123456') {
      const r = await call('POST', '/api/client/auth/login', { body: { username, password } });
      if (!r.json || r.json.code !== 200) throw new Error(`login failed: ${r.text}`);
      return r.json.data.token;
    },
    async admin(method, p, body) {
      const r = await call(method, `/__admin/${p}`, { body });
      if (!r.json || r.json.code !== 200) throw new Error(`admin ${p} failed: ${r.text}`);
      return r.json.data;
    },
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
        child.once('exit', (code) => resolve(code));
        child.kill('SIGTERM');
      });
    },
  };
}

module.exports = { startDevCloud };
