'use strict';
// Everything outside /api/ that the client or a browser may fetch: pictures, signed videos,
// toolchain archives, the short-link redirect chain, the share landing page and the
// payment "scan" page.
const { serveFile } = require('../media/serve');
const { serveMedia } = require('./admin_media');
const { CODE_RE, awemeIdForCode } = require('../links');
const { runtimeFileFor } = require('../toolchain');
const { sendJSON, envelope } = require('../http/reply');

function sendHTML(res, status, title, text) {
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
  const body = Buffer.from(`<!doctype html><meta charset="utf-8"><title>${esc(title)}</title><h1>${esc(title)}</h1><p>${esc(text)}</p>\n`);
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}

function notFound(res, what) {
  sendJSON(res, 404, envelope(404, `不存在：${what}`));
}

function redirect(res, location) {
  res.writeHead(302, { Location: location, 'Content-Length': 0 });
  res.end();
}

async function handlePublic(ctx) {
  const { req, res, url, env } = ctx;
  const p = url.pathname;
  const readOnly = req.method === 'GET' || req.method === 'HEAD';

  if (p.startsWith('/uploads/')) {
    const image = env.images.get(p);
    if (!image || !readOnly) return notFound(res, p);
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': image.length, 'Cache-Control': 'max-age=3600' });
    return res.end(req.method === 'HEAD' ? undefined : image);
  }

  if (p.startsWith('/media/')) {
    if (!readOnly) return notFound(res, p);
    const check = env.signer.verify(p, url.searchParams);
    if (!check.ok) {
      return sendJSON(res, 403, envelope(403, check.reason === 'expired' ? '下载地址已过期' : '下载地址签名无效'));
    }
    const samples = await env.samples();
    const sample = samples.ok && samples.list.find((s) => `/media/${s.file}` === p);
    if (!sample) return notFound(res, p);
    return serveMedia(ctx, sample.path);
  }

  if (p.startsWith('/static/runtime')) {
    const tc = await env.toolchain();
    const file = tc.ok ? runtimeFileFor(tc.value, p, ctx.world().settings.runtimeReplace) : null;
    if (!file || !readOnly) return notFound(res, p);
    return serveFile(req, res, file.path, 'application/gzip', ctx.fault);
  }

  // Short links: /v.douyin.com/<code>/ and /s/<code>/ → /s/<code>/go → /share/video/<id>/
  let m = /^\/(?:v\.douyin\.com|s)\/([^/]+)\/?$/.exec(p);
  if (m && readOnly && CODE_RE.test(m[1])) return redirect(res, `${env.baseURL()}/s/${m[1]}/go?from=share`);
  m = /^\/s\/([^/]+)\/go\/?$/.exec(p);
  if (m && readOnly && CODE_RE.test(m[1])) {
    return redirect(res, `${env.baseURL()}/share/video/${awemeIdForCode(m[1])}/?region=CN&from=devcloud`);
  }
  m = /^\/share\/video\/(\d+)\/?$/.exec(p);
  if (m && readOnly) return sendHTML(res, 200, `演示作品 ${m[1]}`, '开发云的分享落地页。');

  m = /^\/pay\/scan\/([A-Za-z0-9]+)$/.exec(p);
  if (m && readOnly) {
    const paid = ctx.world().orders.settle(m[1], 'paid');
    return paid
      ? sendHTML(res, 200, '支付成功', `订单 ${m[1]} 已支付（开发云模拟）。`)
      : sendHTML(res, 404, '订单不存在或已结束', m[1]);
  }

  if (p === '/' && readOnly) {
    return sendHTML(res, 200, 'Velmora 开发云', '开发用的本地云服务，见 tools/devcloud/README.md。');
  }
  return notFound(res, p);
}

module.exports = { handlePublic };
