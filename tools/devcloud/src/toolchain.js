'use strict';
// gzip copies of the machine's ffmpeg and ffprobe, made once into the cache folder, and the
// toolchain configuration that points the client at them.
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const crypto = require('node:crypto');
const { execFile } = require('node:child_process');
const { pipeline } = require('node:stream/promises');
const { produceAtomically, statOrNull } = require('./cache');

const TOOLCHAIN_NAMES = ['ffmpeg', 'ffprobe'];

function sha256File(filePath) {
  return new Promise((resolve, reject) => {
    const h = crypto.createHash('sha256');
    fs.createReadStream(filePath).on('error', reject).on('data', (d) => h.update(d)).on('end', () => resolve(h.digest('hex')));
  });
}

function versionOf(exe) {
  return new Promise((resolve) => {
    execFile(exe, ['-version'], { timeout: 15000 }, (err, stdout) => {
      const m = /version\s+(\S+)/.exec(String(stdout || ''));
      resolve(err || !m ? '' : m[1]);
    });
  });
}

// Resolves to { version, files: { ffmpeg: { path, sha256, size }, ffprobe: … } }, or rejects
// with a message naming the missing executable.
async function ensureToolchain(cacheDir, exes) {
  const files = {};
  for (const name of TOOLCHAIN_NAMES) {
    const exe = exes[name];
    const st = await statOrNull(exe);
    if (!st || !st.isFile()) throw new Error(`本机未安装 ${name}（${exe}）`);
    const binarySha = await sha256File(exe);
    const gzPath = path.join(cacheDir, 'toolchain', binarySha.slice(0, 16), `${name}.gz`);
    if (!(await statOrNull(gzPath))) {
      await produceAtomically(gzPath, (tmp) =>
        pipeline(fs.createReadStream(exe), zlib.createGzip({ level: 9 }), fs.createWriteStream(tmp)));
    }
    const gzStat = await statOrNull(gzPath);
    files[name] = { path: gzPath, sha256: await sha256File(gzPath), size: gzStat.size, key: binarySha.slice(0, 16) };
  }
  const version = (await versionOf(exes.ffmpeg)) || files.ffmpeg.key;
  return { version, files };
}

// Stands a text in for one of the executables, for tests that need a toolchain that fails:
// its gzip, made once into the cache folder under a key from the text's digest, as the real
// archives are. → { path, sha256, size, key }
async function makeReplacement(cacheDir, name, text) {
  if (!TOOLCHAIN_NAMES.includes(name)) throw new Error(`unknown toolchain file ${name}`);
  const content = Buffer.from(text, 'utf8');
  const key = crypto.createHash('sha256').update(content).digest('hex').slice(0, 16);
  const gzPath = path.join(cacheDir, 'toolchain', key, `${name}.gz`);
  if (!(await statOrNull(gzPath))) {
    await produceAtomically(gzPath, (tmp) => fs.promises.writeFile(tmp, zlib.gzipSync(content, { level: 9 })));
  }
  const gzStat = await statOrNull(gzPath);
  return { path: gzPath, sha256: await sha256File(gzPath), size: gzStat.size, key };
}

// Pure: the toolchain with the replaced files standing in for the real ones.
function withReplacements(toolchain, replace) {
  if (!replace) return toolchain;
  const files = {};
  for (const name of TOOLCHAIN_NAMES) files[name] = replace[name] || toolchain.files[name];
  return { ...toolchain, files };
}

// Pure: the configuration reply. url is a path on the API base, mirror an absolute address.
function runtimeConfig(toolchain, baseURL, versionOverride) {
  const files = {};
  for (const name of TOOLCHAIN_NAMES) {
    const f = toolchain.files[name];
    files[name] = {
      url: `/static/runtime/${f.key}/${name}.gz`,
      mirror: `${baseURL}/static/runtime-mirror/${f.key}/${name}.gz`,
      sha256: f.sha256,
      size: f.size,
    };
  }
  return { version: versionOverride || toolchain.version, files };
}

// Pure: a served archive path → its file entry ({ path, … }), or null when it names none.
// The real archives stay served while replacements stand in for them.
function runtimeFileFor(toolchain, pathname, replace = null) {
  const m = /^\/static\/runtime(?:-mirror)?\/([0-9a-f]{16})\/(ffmpeg|ffprobe)\.gz$/.exec(pathname);
  if (!m || !toolchain) return null;
  for (const f of [toolchain.files[m[2]], replace && replace[m[2]]]) {
    if (f && f.key === m[1]) return f;
  }
  return null;
}

module.exports = { ensureToolchain, makeReplacement, withReplacements, runtimeConfig, runtimeFileFor, TOOLCHAIN_NAMES };
