'use strict';
// /__admin/: scenario controls for tests. Loopback only, like the rest of the server, and
// outside the paths the client forwards (/api/, /uploads/).
const { decodeJSONObject } = require('../http/body');
const { sendJSON, envelope, envelopeOf } = require('../http/reply');
const { parseRule } = require('../scenario');
const { DEMO_CODES } = require('../links');
const { ffmpegRuntime } = require('../api/config');
const { TOOLCHAIN_NAMES } = require('../toolchain');
const mediaAdmin = require('./admin_media');

const HELP = {
  'GET /__admin/': 'this list',
  'GET /__admin/state': 'users, settings, forced replies and orders',
  'POST /__admin/reset': 'fresh seeded state; clears forced replies, toolchain overrides and the request log; ends stalled replies; expires all addresses',
  'POST /__admin/force': '{path, method?, count?, code?, status?, msg?, delay_ms?, drop?, ignore_range?, drop_after_bytes?, stall_after_bytes?, rate_bytes_per_sec?, corrupt_at?, headers?}: force the next replies',
  'GET /__admin/force': 'the pending forced replies',
  'DELETE /__admin/force': 'drop all forced replies',
  'GET /__admin/requests?since=SEQ&path_prefix=/api/': 'the request log',
  'DELETE /__admin/requests': 'clear the request log',
  'POST /__admin/urls/expire': 'every signed address issued so far answers 403',
  'POST /__admin/urls/ttl': '{seconds}: lifetime of new signed addresses (0 or less: born expired)',
  'POST /__admin/points': '{username?, points?, daily_points?, daily_points_quota?, daily_points_expire_at?}',
  'POST /__admin/trace-cost': '{points}: points charged per trace',
  'POST /__admin/pay': '{order_no, status: paid|closed|failed}: settle an order now',
  'POST /__admin/pay/delay': '{ms}: time until new orders become paid',
  'POST /__admin/version': '{version?, download_url?, force_update?, notes?}: the version reply',
  'POST /__admin/announcement': '{announcement: {id, title, content} | null}',
  'POST /__admin/banner': '{content, url}',
  'GET /__admin/runtime': 'the toolchain settings and the configuration the client gets now',
  'POST /__admin/runtime': '{version?: string | null, config?: object | null, replace?: {ffmpeg?: text, ffprobe?: text} | null}: override the toolchain configuration',
  'GET /__admin/links': 'demo share links for this run',
  ...mediaAdmin.HELP,
};

const okReply = (res, data = null) => sendJSON(res, 200, envelope(200, 'ok', data));
const badReply = (res, msg, status = 400) => sendJSON(res, status, envelope(status, msg));

function isInt(v, min = -Infinity) {
  return Number.isSafeInteger(v) && v >= min;
}

function demoLinks(base) {
  return Object.entries(DEMO_CODES).map(([code, id]) => ({
    code,
    aweme_id: id,
    share_text: `https://v.douyin.com/${code}/`,
    local_short_link: `${base}/v.douyin.com/${code}/`,
    web_link: `https://www.douyin.com/video/${id}`,
  }));
}

function setPoints(ctx, body) {
  const world = ctx.world();
  const username = body.username === undefined ? ctx.options.demoUser : body.username;
  const u = typeof username === 'string' ? world.accounts.byUsername(username) : null;
  if (!u) return { msg: `用户不存在：${username}` };
  const fields = {};
  for (const k of ['points', 'daily_points', 'daily_points_quota']) {
    if (body[k] === undefined) continue;
    if (!isInt(body[k], 0)) return { msg: `${k} 必须是非负整数` };
    fields[k] = body[k];
  }
  if (body.daily_points_expire_at !== undefined) {
    const v = body.daily_points_expire_at;
    if (v !== '' && (typeof v !== 'string' || Number.isNaN(Date.parse(v)))) return { msg: 'daily_points_expire_at 必须是时间文本或空文本' };
    fields.daily_points_expire_at = v;
  }
  world.accounts.adjust(u, fields);
  return { value: world.accounts.publicUser(u) };
}

// Applies {version?, config?, replace?}; checks everything before it changes anything.
// → {} or { msg }
async function setRuntime(ctx, s, body) {
  const { version, config, replace } = body;
  if (version !== undefined && version !== null && typeof version !== 'string') return { msg: 'version 必须是字符串或 null' };
  if (config !== undefined && config !== null && (typeof config !== 'object' || Array.isArray(config))) {
    return { msg: 'config 必须是对象或 null' };
  }
  if (replace !== undefined && replace !== null) {
    if (typeof replace !== 'object' || Array.isArray(replace)) return { msg: 'replace 必须是 {ffmpeg?: 文本, ffprobe?: 文本} 或 null' };
    for (const [name, text] of Object.entries(replace)) {
      if (!TOOLCHAIN_NAMES.includes(name)) return { msg: `replace 只能替换 ${TOOLCHAIN_NAMES.join('、')}：${name}` };
      if (typeof text !== 'string') return { msg: `replace.${name} 必须是文本` };
    }
  }
  let replacements;
  if (replace !== undefined && replace !== null) {
    replacements = {};
    for (const [name, text] of Object.entries(replace)) replacements[name] = await ctx.env.runtimeReplacement(name, text);
  }
  if (version !== undefined) s.runtimeVersion = version || '';
  if (config !== undefined) s.runtimeConfigOverride = config;
  if (replace !== undefined) s.runtimeReplace = replacements && Object.keys(replacements).length > 0 ? replacements : null;
  return {};
}

// The toolchain settings, and the configuration GET /api/client/config/ffmpeg-runtime gives now
// (the whole envelope, so an unavailable toolchain shows as its code and msg).
async function runtimeState(ctx, world) {
  const s = world.settings;
  const replace = s.runtimeReplace
    ? Object.fromEntries(Object.entries(s.runtimeReplace).map(([name, f]) => [name, { key: f.key, sha256: f.sha256, size: f.size }]))
    : null;
  const current = envelopeOf(await ffmpegRuntime({ world, env: ctx.env }));
  return { version: s.runtimeVersion, config: s.runtimeConfigOverride, replace, current };
}

async function handleAdmin(ctx) {
  const { req, res, url, rawBody } = ctx;
  const route = `${req.method} ${url.pathname.replace(/\/+$/, '') || '/'}`;
  let body = {};
  if (req.method === 'POST' || req.method === 'PUT') {
    if (rawBody.tooLarge) return badReply(res, '请求体过大', 413);
    const decoded = decodeJSONObject(rawBody.raw);
    if (!decoded.ok) return badReply(res, decoded.msg);
    body = decoded.value;
  }
  const world = ctx.world();
  const s = world.settings;
  if (mediaAdmin.handleMediaAdmin(ctx, route, body)) return;

  switch (route) {
    case 'GET /__admin':
      return okReply(res, HELP);
    case 'GET /__admin/state':
      return okReply(res, {
        users: world.accounts.summary(),
        settings: { ...s },
        forced: ctx.scenario.rules(),
        orders: world.orders.list(),
      });
    case 'POST /__admin/reset':
      await ctx.reset();
      return okReply(res);
    case 'POST /__admin/force': {
      const parsed = parseRule(body);
      if (!parsed.ok) return badReply(res, parsed.msg);
      return okReply(res, ctx.scenario.addRule(parsed.rule));
    }
    case 'GET /__admin/force':
      return okReply(res, ctx.scenario.rules());
    case 'DELETE /__admin/force':
      ctx.scenario.clearRules();
      return okReply(res);
    case 'GET /__admin/requests': {
      const since = Number(url.searchParams.get('since') || 0);
      const pathPrefix = url.searchParams.get('path_prefix') || '';
      return okReply(res, ctx.scenario.entries({ since: Number.isFinite(since) ? since : 0, pathPrefix }));
    }
    case 'DELETE /__admin/requests':
      ctx.scenario.clearLog();
      return okReply(res);
    case 'POST /__admin/urls/expire':
      ctx.env.signer.rotateKey();
      return okReply(res);
    case 'POST /__admin/urls/ttl':
      if (!isInt(body.seconds)) return badReply(res, 'seconds 必须是整数');
      s.urlTtlSeconds = body.seconds;
      return okReply(res, { seconds: s.urlTtlSeconds });
    case 'POST /__admin/points': {
      const r = setPoints(ctx, body);
      return r.msg ? badReply(res, r.msg) : okReply(res, r.value);
    }
    case 'POST /__admin/trace-cost':
      if (!isInt(body.points, 0)) return badReply(res, 'points 必须是非负整数');
      s.traceCost = body.points;
      return okReply(res, { points: s.traceCost });
    case 'POST /__admin/pay': {
      if (!['paid', 'closed', 'failed'].includes(body.status)) return badReply(res, 'status 必须是 paid、closed 或 failed');
      const o = world.orders.get(body.order_no);
      if (!o) return badReply(res, '订单不存在', 404);
      const settled = world.orders.settle(body.order_no, body.status);
      if (!settled) return badReply(res, `订单已是 ${o.status}`, 409);
      return okReply(res, settled);
    }
    case 'POST /__admin/pay/delay':
      if (!isInt(body.ms, 0)) return badReply(res, 'ms 必须是非负整数');
      s.payDelayMs = body.ms;
      return okReply(res, { ms: s.payDelayMs });
    case 'POST /__admin/version': {
      const v = { ...s.version };
      for (const k of ['version', 'download_url', 'notes']) {
        if (body[k] === undefined) continue;
        if (typeof body[k] !== 'string') return badReply(res, `${k} 必须是字符串`);
        v[k] = body[k];
      }
      if (body.force_update !== undefined) {
        if (typeof body.force_update !== 'boolean') return badReply(res, 'force_update 必须是布尔值');
        v.force_update = body.force_update;
      }
      s.version = v;
      return okReply(res, v);
    }
    case 'POST /__admin/announcement': {
      const a = body.announcement;
      if (a !== null && (typeof a !== 'object' || Array.isArray(a) || a === undefined)) {
        return badReply(res, 'announcement 必须是 {id, title, content} 或 null');
      }
      s.announcement = a;
      return okReply(res, a);
    }
    case 'POST /__admin/banner':
      if (typeof body.content !== 'string' || (body.url !== undefined && typeof body.url !== 'string')) {
        return badReply(res, 'content 与 url 必须是字符串');
      }
      s.banner = { content: body.content, url: body.url || '' };
      return okReply(res, s.banner);
    case 'GET /__admin/runtime':
      return okReply(res, await runtimeState(ctx, world));
    case 'POST /__admin/runtime': {
      const r = await setRuntime(ctx, s, body);
      return r.msg ? badReply(res, r.msg) : okReply(res, await runtimeState(ctx, world));
    }
    case 'GET /__admin/links':
      return okReply(res, demoLinks(ctx.env.baseURL()));
    default:
      return badReply(res, `未知的管理接口：${route}`, 404);
  }
}

module.exports = { handleAdmin, demoLinks };
