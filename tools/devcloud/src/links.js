'use strict';
// Share links: which texts the development cloud accepts and which demo video each one means.
// Pure functions, no I/O.
const crypto = require('node:crypto');

const DOUYIN_HOSTS = new Set(['douyin.com', 'www.douyin.com', 'm.douyin.com', 'www.iesdouyin.com', 'iesdouyin.com']);
const SHORT_HOST = 'v.douyin.com';
const LOCAL_HOSTS = new Set(['127.0.0.1', 'localhost']);
const CODE_RE = /^[A-Za-z0-9_-]{1,32}$/;
const URL_RE = /https?:\/\/[^\s"'<>，。、；！？）】」]+/gi;

// The demo short codes, one per sample (sample = (aweme id − 1) mod sample count).
const DEMO_CODES = Object.freeze({
  demoHD01: '7301000000000000001',
  demoWide2: '7301000000000000002',
  demoBig03: '7301000000000000003',
  demoFast4: '7301000000000000004',
});

function firstMatch(re, text) {
  const m = re.exec(text);
  return m ? m[1] : '';
}

// Any other short code maps to a stable 19-digit id derived from the code.
function awemeIdForCode(code) {
  if (Object.prototype.hasOwnProperty.call(DEMO_CODES, code)) return DEMO_CODES[code];
  const digest = crypto.createHash('sha256').update(code).digest();
  const n = digest.readBigUInt64BE(0) % 100000000000000000n;
  return '73' + n.toString().padStart(17, '0');
}

function sampleIndexFor(awemeId, sampleCount) {
  return Number((BigInt(awemeId) + BigInt(sampleCount) - 1n) % BigInt(sampleCount));
}

// One URL → { kind: 'video', awemeId } | { kind: 'short', code } | null.
function classifyURL(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase();
  const local = LOCAL_HOSTS.has(host);
  if (!DOUYIN_HOSTS.has(host) && host !== SHORT_HOST && !local) return null;
  const path = url.pathname;
  const video = firstMatch(/\/video\/(\d+)/, path);
  if (video) return { kind: 'video', awemeId: video };
  const modal = firstMatch(/[?&]modal_id=(\d+)/, url.search);
  if (modal) return { kind: 'video', awemeId: modal };
  let code = '';
  if (host === SHORT_HOST) code = firstMatch(/^\/([^/]+)\/?$/, path);
  else if (local) code = firstMatch(/^\/(?:v\.douyin\.com|s)\/([^/]+)\/?$/, path);
  if (code && CODE_RE.test(code)) return { kind: 'short', code };
  return null;
}

// A pasted share text (it may hold words around the link) → { ok: true, link, awemeId, code }
// or { ok: false, msg }.
function resolveShareText(text) {
  if (typeof text !== 'string' || text.trim() === '') return { ok: false, msg: '缺少参数：url' };
  const urls = text.match(URL_RE) || [];
  if (urls.length === 0) return { ok: false, msg: '无效的分享链接：未找到 http 地址' };
  for (const link of urls) {
    const found = classifyURL(link);
    if (!found) continue;
    if (found.kind === 'video') return { ok: true, link, awemeId: found.awemeId, code: '' };
    return { ok: true, link, awemeId: awemeIdForCode(found.code), code: found.code };
  }
  return { ok: false, msg: '无效的分享链接：不是可识别的抖音视频地址' };
}

module.exports = { resolveShareText, classifyURL, awemeIdForCode, sampleIndexFor, DEMO_CODES, CODE_RE };
