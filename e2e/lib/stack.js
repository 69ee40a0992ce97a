'use strict';
// Starts the development cloud and the headless test host on free ports, wired together, each in
// its own throw-away folder, and stops both.
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { startDevCloud } = require('../../tools/devcloud/testkit/start.js');
const { budget } = require('./budget');

const REPO = path.resolve(__dirname, '..', '..');
const LISTENING = /^listening (http:\/\/127\.0\.0\.1:\d+)\s*$/;
// From the spawn to the "listening" line; a loaded machine takes far longer than an idle one.
const START_MS = budget(60000);
// What a host told to stop (SIGTERM) has before it is killed.
const STOP_MS = budget(10000);

function testhostPath() {
  const p = process.env.VELMORA_TESTHOST || path.join(REPO, 'build', 'velmora-testhost');
  return path.resolve(REPO, p);
}

/** `stdout` collects every line the host prints (kept across restarts by the caller). */
function startHost(exe, env, stdout = []) {
  // Standard input stays open: tests stand in for the window's drag and drop through it.
  const child = spawn(exe, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {}); // a host that is gone reads nothing more
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  return new Promise((resolve, reject) => {
    const fail = (why) => {
      child.kill('SIGKILL');
      reject(new Error(`velmora-testhost did not start: ${why}\n${stderr}`));
    };
    const timer = setTimeout(() => fail(`no listening line within ${START_MS} ms`), START_MS);
    child.once('error', (err) => fail(err.message));
    child.once('exit', (code) => fail(`exited with ${code}`));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      stdout.push(line);
      const m = LISTENING.exec(line);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ child, base: m[1], stderr: () => stderr });
    });
  });
}

function killChild(child, signal) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill(signal);
  });
}

const NOTIFY = /^notify (\{.*\})\s*$/;

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const hard = setTimeout(() => child.kill('SIGKILL'), STOP_MS);
    child.once('exit', (code) => {
      clearTimeout(hard);
      resolve(code);
    });
    child.kill('SIGTERM');
  });
}

/**
 * The cloud, then the host pointed at it. `shell(cloudBase, dirs)` returns the scripted shell's
 * answers (folder picker, clipboard, …).
 */
async function startStack({ shell } = {}) {
  const exe = testhostPath();
  if (!fs.existsSync(exe)) throw new Error(`test host not found at ${exe} (build it, or set VELMORA_TESTHOST)`);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-'));
  const dirs = { tmp, save: path.join(tmp, 'save'), cache: path.join(tmp, 'cache'), hostTmp: path.join(tmp, 'tmp') };
  fs.mkdirSync(dirs.save);
  fs.mkdirSync(dirs.cache);
  // The host's own temporary files (fission work folders) land here, where a test can look.
  fs.mkdirSync(dirs.hostTmp);

  const cloud = await startDevCloud();
  let host = null;
  try {
    const shellFile = path.join(tmp, 'shell.json');
    fs.writeFileSync(shellFile, JSON.stringify(shell ? shell(cloud.base, dirs) : {}));
    const secret = crypto.randomBytes(24).toString('hex');
    const env = {
      ...process.env,
      VELMORA_API_BASE: cloud.base,
      VELMORA_TEST_RELEASE_BASE: cloud.base,
      VELMORA_TEST_PORT_BASE: '0',
      VELMORA_TEST_WINDOW_SECRET: secret,
      VELMORA_TEST_SHELL: shellFile,
      VELMORA_TMPREG_FILE: path.join(tmp, 'tmp_registry.txt'),
      XDG_CACHE_HOME: dirs.cache,
      TMPDIR: dirs.hostTmp,
      XDG_DATA_HOME: path.join(tmp, 'data'),
      XDG_STATE_HOME: path.join(tmp, 'state'),
      XDG_CONFIG_HOME: path.join(tmp, 'config'),
    };
    const stdout = [];
    host = await startHost(exe, env, stdout);
    const port = new URL(host.base).port;
    return {
      cloud,
      base: host.base,
      secret,
      dirs,
      hostStderr: () => host.stderr(),
      /** Every line the host printed on standard output so far, restarts included. */
      hostStdout: () => [...stdout],
      /** The desktop notifications the host was asked to show: {title, body}, in order. */
      notifications: () => stdout.map((l) => NOTIFY.exec(l)).filter(Boolean).map((m) => JSON.parse(m[1])),
      /** Files dropped on the window, as the URIs of the drag. */
      drop(uris) {
        host.child.stdin.write(`drop ${JSON.stringify(uris)}\n`);
      },
      /** Ends the host at once, as a crash would (nothing of it gets to clean up). */
      async killHost(signal = 'SIGKILL') {
        await killChild(host.child, signal);
      },
      /**
       * A new host on the same port, folders and settings (the pages' local storage belongs to the
       * origin, so it must be the same port). A host still running is killed first.
       */
      async restart() {
        await killChild(host.child, 'SIGKILL');
        host = await startHost(exe, { ...env, VELMORA_TEST_PORT_BASE: port }, stdout);
        if (host.base !== this.base) {
          await stopChild(host.child);
          throw new Error(`restarted host listens on ${host.base}, not ${this.base}`);
        }
      },
      async stop() {
        await stopChild(host.child);
        await cloud.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
      },
    };
  } catch (err) {
    await cloud.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
    throw err;
  }
}

module.exports = { startStack, REPO };
