'use strict';
// The development cloud's HTTP server: request log and forced replies first, then the routes.
const http = require('node:http');
const { readBody } = require('./http/body');
const { sendJSON, envelope } = require('./http/reply');
const { createScenario, fileFaultOf, loggedBody } = require('./scenario');
const { createSigner } = require('./media/signing');
const { createWorld } = require('./state/world');
const { ensureSamples } = require('./samples/generate');
const { SAMPLES } = require('./samples/catalogue');
const { ensureToolchain, makeReplacement } = require('./toolchain');
const { coverPNG, avatarPNG, qrLikePNG } = require('./images');
const { coverPath } = require('./api/trace_answer');
const { cacheRoot } = require('./cache');
const { handleAPI } = require('./routes/api');
const { handleAdmin } = require('./routes/admin');
const { handlePublic } = require('./routes/public');

function buildImages() {
  const images = new Map();
  for (const s of SAMPLES) {
    const portrait = s.height >= s.width;
    images.set(coverPath(s), coverPNG(portrait ? 270 : 480, portrait ? 480 : 270, s.colour));
  }
  images.set('/uploads/avatars/author.png', avatarPNG(96, '0xe05a47'));
  images.set('/uploads/cs-qrcode.png', qrLikePNG(25, 8, 'velmora-devcloud-cs'));
  return images;
}

// Settles a promise into { ok: true, value } / { ok: false, msg } once, and remembers it.
function lazyResult(start, log) {
  let promise = null;
  return () => {
    if (!promise) {
      promise = start().then(
        (value) => ({ ok: true, value }),
        (err) => {
          log(`devcloud: ${err.message}`);
          return { ok: false, msg: err.message };
        });
    }
    return promise;
  };
}

// Resolves after ms, or at once when the request's connection closes first.
function sleepUnlessGone(req, ms) {
  return new Promise((resolve) => {
    const socket = req.socket;
    if (socket.destroyed) return resolve();
    const done = () => {
      clearTimeout(timer);
      socket.off('close', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    socket.on('close', done);
  });
}

// Applies the reply-level part of a forced rule. → true when the request was answered
// (or dropped); false lets the normal route answer, shaped by the rule's file faults.
async function applyForced(rule, req, res) {
  if (rule.delayMs > 0) await sleepUnlessGone(req, rule.delayMs);
  if (req.socket.destroyed) return true;
  if (rule.drop) {
    req.socket.destroy();
    return true;
  }
  const extra = rule.headers || {};
  if (rule.status !== undefined) {
    const code = rule.code !== undefined ? rule.code : rule.status;
    sendJSON(res, rule.status, envelope(code, rule.msg || `模拟错误：HTTP ${rule.status}`), extra);
    return true;
  }
  if (rule.code !== undefined) {
    const msg = rule.msg || (rule.code === 401 ? '未登录或登录已过期' : `模拟错误：code ${rule.code}`);
    sendJSON(res, 200, envelope(rule.code, msg), extra);
    return true;
  }
  return false;
}

// Counts the body bytes of a reply that reached the socket: a write counts once its
// callback reports it written, the data given to end() once the reply has finished.
function meterReply(res) {
  const meter = { bytes: 0 };
  const byteLength = (chunk, encoding) => (typeof chunk === 'string' ? Buffer.byteLength(chunk, encoding) : chunk.length);
  const write = res.write;
  res.write = function meteredWrite(chunk, encoding, cb) {
    if (typeof encoding === 'function') {
      cb = encoding;
      encoding = undefined;
    }
    const n = chunk ? byteLength(chunk, encoding) : 0;
    return write.call(this, chunk, encoding, (err) => {
      if (!err) meter.bytes += n;
      if (cb) cb(err);
    });
  };
  const end = res.end;
  res.end = function meteredEnd(chunk, encoding, cb) {
    if (chunk && typeof chunk !== 'function') {
      const n = byteLength(chunk, typeof encoding === 'string' ? encoding : undefined);
      this.once('finish', () => {
        meter.bytes += n;
      });
    }
    return end.call(this, chunk, encoding, cb);
  };
  return meter;
}

async function createDevCloud(options, log = (line) => process.stderr.write(`${line}\n`)) {
  const cacheDir = cacheRoot(options.cacheDir);
  let world = null; // made once the address is known: the announcement names it
  const scenario = createScenario();
  const signer = createSigner();
  let base = '';

  const samplesResult = lazyResult(() => ensureSamples(cacheDir, options.ffmpeg), log);
  const toolchainResult = lazyResult(() => ensureToolchain(cacheDir, { ffmpeg: options.ffmpeg, ffprobe: options.ffprobe }), log);

  const env = {
    baseURL: () => base,
    signer,
    images: buildImages(),
    samples: async () => {
      const r = await samplesResult();
      return r.ok ? { ok: true, list: r.value } : r;
    },
    toolchain: toolchainResult,
    runtimeReplacement: (name, text) => makeReplacement(cacheDir, name, text),
    signedMediaURL(file, ttlSeconds) {
      const p = `/media/${file}`;
      return `${base}${p}?${signer.sign(p, ttlSeconds)}`;
    },
    shortLinkFor(link) {
      return link.code ? `${base}/v.douyin.com/${link.code}/` : `${base}/share/video/${link.awemeId}/`;
    },
  };

  // Connections whose reply is shaped by a forced file fault (a stall holds one open until
  // the peer, a reset or the close ends it).
  const faultedReplies = new Set();

  let resetting = null;
  async function reset() {
    if (!resetting) {
      resetting = (async () => {
        const fresh = await createWorld(options, base);
        world.close();
        world = fresh;
        scenario.clearRules();
        scenario.clearLog();
        signer.rotateKey();
        for (const socket of faultedReplies) socket.destroy();
      })().finally(() => {
        resetting = null;
      });
    }
    return resetting;
  }

  async function handle(req, res) {
    if (!world) {
      sendJSON(res, 503, envelope(503, '开发云正在启动'));
      return;
    }
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      sendJSON(res, 400, envelope(400, '请求地址无效'));
      return;
    }
    const admin = url.pathname === '/__admin' || url.pathname.startsWith('/__admin/');
    const read = await readBody(req);
    if (!read.ok && read.kind === 'aborted') return;
    const rawBody = read.ok ? { raw: read.raw } : { raw: Buffer.alloc(0), tooLarge: true };
    let fault = null;
    if (!admin) {
      const meter = meterReply(res);
      const entry = scenario.record({
        time: new Date().toISOString(),
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        headers: { ...req.headers },
        body: loggedBody(rawBody.raw, req.headers['content-type']),
      });
      res.once('close', () => {
        scenario.finishReply(entry, {
          status: res.headersSent ? res.statusCode : 0,
          bytesSent: req.method === 'HEAD' ? 0 : meter.bytes,
          complete: res.writableFinished,
        });
      });
      const rule = scenario.take(req.method, url.pathname);
      if (rule && (await applyForced(rule, req, res))) return;
      fault = rule ? fileFaultOf(rule) : null;
      if (fault) {
        const socket = req.socket;
        faultedReplies.add(socket);
        res.once('close', () => faultedReplies.delete(socket));
      }
    }
    const ctx = { req, res, url, rawBody, env, scenario, options, world: () => world, reset, fault };
    if (await require('./routes/release').handleRelease(ctx)) return;
    if (admin) return handleAdmin(ctx);
    if (url.pathname.startsWith('/api/')) return handleAPI(ctx);
    return handlePublic(ctx);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      log(`devcloud: ${req.method} ${req.url}: ${err && err.stack ? err.stack : err}`);
      if (!res.headersSent) sendJSON(res, 500, envelope(500, '开发云内部错误'));
      else res.destroy();
    });
  });
  server.on('clientError', (_err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });

  return {
    async listen(port) {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      base = `http://127.0.0.1:${server.address().port}`;
      world = await createWorld(options, base);
      // Start the slow work now; requests that need it wait for it.
      samplesResult();
      toolchainResult();
      return base;
    },
    close() {
      if (world) world.close();
      return new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

module.exports = { createDevCloud };
