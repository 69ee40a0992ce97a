'use strict';
// Releases for the self-update tests. POST /__admin/release registers a build; it is then
// served at /static/release/<variant>/<name> with its statement at <name>.sig, in variants
// that each break one thing the client checks (or none: "good", "slow").
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serveFile } = require('../media/serve');
const { decodeJSONObject } = require('../http/body');
const { sendJSON, envelope } = require('../http/reply');

const TARGET = 'linux-x86_64';
const SLOW_BYTES_PER_SEC = 4 * 1024 * 1024;
const VARIANTS = ['good', 'badsig', 'tampered', 'truncated', 'short', 'unsigned', 'old', 'othertarget', 'slow'];
const VERSION_RE = /^[0-9]+(\.[0-9]+)*$/;
const NAME_RE = /^[A-Za-z0-9._-]+$/;

// Per server: a scratch folder for the altered copies, and the registered builds by name.
const stores = new WeakMap();
function storeOf(env) {
  let s = stores.get(env);
  if (!s) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-devcloud-release-'));
    process.once('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    s = { dir, releases: new Map() };
    stores.set(env, s);
  }
  return s;
}

// The statement's first five lines: what the signature covers.
function signedLines({ target, version, size, sha256 }) {
  return `velmora-release 1\ntarget ${target}\nversion ${version}\nsize ${size}\nsha256 ${sha256}\n`;
}

function statement(fields, privateKey) {
  const lines = signedLines(fields);
  const signature = crypto.sign(null, Buffer.from(lines), privateKey).toString('base64');
  return Buffer.from(`${lines}signature ${signature}\n`);
}

function sha256Of(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

// → { release } or { msg }
async function register(env, body) {
  const { file, key_file: keyFile, sig_file: sigFile } = body;
  const version = body.version;
  const target = body.target === undefined ? TARGET : body.target;
  if (typeof file !== 'string' || typeof keyFile !== 'string') return { msg: 'file 与 key_file 必须是路径文本' };
  if (sigFile !== undefined && typeof sigFile !== 'string') return { msg: 'sig_file 必须是路径文本' };
  if (typeof version !== 'string' || !VERSION_RE.test(version)) return { msg: 'version 必须是点分数字' };
  if (typeof target !== 'string' || !/^[A-Za-z0-9_-]+$/.test(target)) return { msg: 'target 无效' };
  const name = path.basename(file);
  if (!NAME_RE.test(name)) return { msg: `文件名无效：${name}` };
  let data;
  let privateKey;
  let givenSig = null;
  try {
    data = await fs.promises.readFile(file);
    privateKey = crypto.createPrivateKey(await fs.promises.readFile(keyFile));
    if (sigFile !== undefined) givenSig = await fs.promises.readFile(sigFile);
  } catch (err) {
    return { msg: `读取文件失败：${err.message}` };
  }
  if (privateKey.asymmetricKeyType !== 'ed25519') return { msg: 'key_file 必须是 Ed25519 私钥' };
  if (data.length < 2) return { msg: '文件太小' };

  const store = storeOf(env);
  const dir = await fs.promises.mkdtemp(path.join(store.dir, `${name}-`));
  const fields = { target, version, size: data.length, sha256: sha256Of(data) };
  const good = givenSig || statement(fields, privateKey);
  const stranger = crypto.generateKeyPairSync('ed25519').privateKey;
  const tampered = Buffer.from(data);
  tampered[tampered.length >> 1] ^= 0xff;
  const tamperedPath = path.join(dir, 'tampered');
  const shortPath = path.join(dir, 'short');
  await fs.promises.writeFile(tamperedPath, tampered);
  await fs.promises.writeFile(shortPath, data.subarray(0, data.length >> 1));

  const half = data.length >> 1;
  const variants = {
    good: { file, sig: good },
    badsig: { file, sig: statement(fields, stranger) },
    tampered: { file: tamperedPath, sig: good },
    truncated: { file, sig: good, fault: { dropAfterBytes: half } },
    short: { file: shortPath, sig: good },
    unsigned: { file, sig: null },
    old: { file, sig: statement({ ...fields, version: '1.0.0.0' }, privateKey) },
    othertarget: { file, sig: statement({ ...fields, target: 'windows-x86_64' }, privateKey) },
    slow: { file, sig: good, fault: { rateBytesPerSec: SLOW_BYTES_PER_SEC } },
  };
  const previous = store.releases.get(name);
  store.releases.set(name, { name, variants, dir });
  if (previous) fs.promises.rm(previous.dir, { recursive: true, force: true }).catch(() => {});
  const urls = Object.fromEntries(VARIANTS.map((v) => [v, `${env.baseURL()}/static/release/${v}/${name}`]));
  return { release: { name, version, target, size: fields.size, sha256: fields.sha256, variants: urls } };
}

function notFound(res, p) {
  sendJSON(res, 404, envelope(404, `不存在：${p}`));
}

// → true when the request was one of ours (and has been answered).
async function handleRelease(ctx) {
  const { req, res, url, env } = ctx;
  const p = url.pathname.replace(/\/+$/, '');
  if (p === '/__admin/release' && req.method === 'POST') {
    if (ctx.rawBody.tooLarge) {
      sendJSON(res, 413, envelope(413, '请求体过大'));
      return true;
    }
    const decoded = decodeJSONObject(ctx.rawBody.raw);
    if (!decoded.ok) {
      sendJSON(res, 400, envelope(400, decoded.msg));
      return true;
    }
    const r = await register(env, decoded.value);
    if (r.msg) sendJSON(res, 400, envelope(400, r.msg));
    else sendJSON(res, 200, envelope(200, 'ok', r.release));
    return true;
  }
  const m = /^\/static\/release\/([a-z]+)\/([^/]+?)(\.sig)?$/.exec(url.pathname);
  if (!m) return false;
  const readOnly = req.method === 'GET' || req.method === 'HEAD';
  const release = storeOf(env).releases.get(m[2]);
  const variant = release && release.variants[m[1]];
  if (!variant || !readOnly) {
    notFound(res, url.pathname);
    return true;
  }
  if (m[3]) {
    if (!variant.sig) {
      notFound(res, url.pathname);
      return true;
    }
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': variant.sig.length, 'Cache-Control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : variant.sig);
    return true;
  }
  const fault = variant.fault || ctx.fault ? { ...(variant.fault || {}), ...(ctx.fault || {}) } : null;
  await serveFile(req, res, variant.file, 'application/octet-stream', fault);
  return true;
}

module.exports = { handleRelease, signedLines, VARIANTS };
