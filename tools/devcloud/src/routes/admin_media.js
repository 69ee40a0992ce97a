'use strict';
// Controls for the pages' batch and history tests: media pacing per connection, the count of
// open media replies, trace records seeded as given, and many distinct links of one sample.
const { serveFile } = require('../media/serve');
const { sendJSON, envelope } = require('../http/reply');
const { SAMPLES } = require('../samples/catalogue');

const HELP = {
  'POST /__admin/media/rate': '{bytes_per_sec}: pace every new /media/ reply per connection (0: off; a reset turns it off)',
  'GET /__admin/media/stats': '{active, max_active}: open /media/ replies now and the most at once since the reset',
  'DELETE /__admin/media/stats': 'restart max_active from the replies open now',
  'POST /__admin/trace-records': '{username?, records: [{title?, source_url?, source_download_url?, deduct_points?, video_info?, created_at?}]}: append records as given',
  'GET /__admin/links?count=N&sample=NAME': 'N distinct share texts of one sample (NAME as in the catalogue, default portrait-hd)',
};

// A paced reply never runs further ahead of its schedule than this.
const PACE_AHEAD_BYTES = 1024;
const MAX_LINKS = 1000;
const MAX_RECORDS = 1000;
const RECORD_TEXT_FIELDS = ['title', 'source_url', 'source_download_url'];
const RECORD_FIELDS = new Set([...RECORD_TEXT_FIELDS, 'deduct_points', 'video_info', 'created_at']);

// Per-server counters: open media replies outlive a reset, so they hang off env; the rate and
// the peak belong to the world, so a reset clears them.
const counters = new WeakMap();

function countersOf(env) {
  let c = counters.get(env);
  if (!c) {
    c = { active: 0, nextLink: 0 };
    counters.set(env, c);
  }
  return c;
}

function mediaSettings(ctx) {
  const world = ctx.world();
  if (!world.media) world.media = { bytesPerSec: 0, maxActive: countersOf(ctx.env).active };
  return world.media;
}

// Pure: the file fault that serves a media reply. A forced rule's own pacing wins over the
// admin rate; without either the reply is not paced.
function mediaFault(forced, bytesPerSec) {
  if (!bytesPerSec || (forced && forced.rateBytesPerSec)) return forced;
  return { ...(forced || {}), rateBytesPerSec: bytesPerSec, paceSliceBytes: Math.min(PACE_AHEAD_BYTES, bytesPerSec) };
}

async function serveMedia(ctx, filePath) {
  const { req, res, env } = ctx;
  const c = countersOf(env);
  const settings = mediaSettings(ctx);
  c.active += 1;
  settings.maxActive = Math.max(settings.maxActive, c.active);
  let open = true;
  res.once('close', () => {
    if (open) c.active -= 1;
    open = false;
  });
  await serveFile(req, res, filePath, 'video/mp4', mediaFault(ctx.fault, settings.bytesPerSec));
}

// Pure: one seeded record → { value } or { msg }.
function checkRecord(r, i) {
  if (r === null || typeof r !== 'object' || Array.isArray(r)) return { msg: `records[${i}] 必须是对象` };
  const unknown = Object.keys(r).find((k) => !RECORD_FIELDS.has(k));
  if (unknown !== undefined) return { msg: `records[${i}] 有未知的字段：${unknown}` };
  const value = { title: '', source_url: '', source_download_url: '', deduct_points: 0, video_info: '' };
  for (const k of RECORD_TEXT_FIELDS) {
    if (r[k] === undefined) continue;
    if (typeof r[k] !== 'string') return { msg: `records[${i}].${k} 必须是字符串` };
    value[k] = r[k];
  }
  if (r.deduct_points !== undefined) {
    if (!Number.isSafeInteger(r.deduct_points) || r.deduct_points < 0) return { msg: `records[${i}].deduct_points 必须是非负整数` };
    value.deduct_points = r.deduct_points;
  }
  // Any JSON value, stored as given: the pages must cope with text, objects and worse.
  if (r.video_info !== undefined) value.video_info = r.video_info;
  if (r.created_at !== undefined) {
    if (typeof r.created_at !== 'string') return { msg: `records[${i}].created_at 必须是字符串` };
    value.created_at = r.created_at;
  }
  return { value };
}

function seedTraceRecords(ctx, body) {
  const world = ctx.world();
  const username = body.username === undefined ? ctx.options.demoUser : body.username;
  const u = typeof username === 'string' ? world.accounts.byUsername(username) : null;
  if (!u) return { msg: `用户不存在：${username}` };
  const { records } = body;
  if (!Array.isArray(records) || records.length > MAX_RECORDS) return { msg: `records 必须是至多 ${MAX_RECORDS} 条的数组` };
  const checked = [];
  for (let i = 0; i < records.length; i++) {
    const r = checkRecord(records[i], i);
    if (r.msg) return r;
    checked.push(r.value);
  }
  const added = checked.map((fields) => world.traces.add(u.id, fields).id);
  return { value: { ids: added, total: world.traces.of(u.id).length } };
}

// Pure: the n-th share text of a sample. Post ids are chosen so that (id − 1) mod the sample
// count picks the sample; 7399… keeps them clear of the demo codes' ids.
function sampleLink(sampleIndex, sampleCount, n) {
  const id = (7399000000000000000n + BigInt(n) * BigInt(sampleCount) + BigInt(sampleIndex) + 1n).toString();
  const web = `https://www.douyin.com/video/${id}`;
  return { aweme_id: id, web_link: web, share_text: `${n + 1} 开发云演示作品 ${web} 复制此链接，打开抖音搜索，直接观看视频！` };
}

function sampleLinks(ctx, query) {
  const count = Number(query.get('count'));
  if (!/^\d+$/.test(query.get('count') || '') || count < 1 || count > MAX_LINKS) return { msg: `count 必须是 1 到 ${MAX_LINKS} 的整数` };
  const name = query.get('sample') || 'portrait-hd';
  const index = SAMPLES.findIndex((s) => s.name === name);
  if (index < 0) return { msg: `未知的样例：${name}（可选 ${SAMPLES.map((s) => s.name).join('、')}）` };
  const c = countersOf(ctx.env);
  const links = [];
  for (let i = 0; i < count; i++) links.push(sampleLink(index, SAMPLES.length, c.nextLink++));
  return { value: { sample: name, links } };
}

const ok = (res, data) => sendJSON(res, 200, envelope(200, 'ok', data));
const bad = (res, msg) => sendJSON(res, 400, envelope(400, msg));
const answer = (res, r) => (r.msg ? bad(res, r.msg) : ok(res, r.value));

// → true when the route was one of these (and has been answered).
function handleMediaAdmin(ctx, route, body) {
  const { res, url } = ctx;
  switch (route) {
    case 'POST /__admin/media/rate': {
      const v = body.bytes_per_sec;
      if (!Number.isSafeInteger(v) || v < 0) bad(res, 'bytes_per_sec 必须是非负整数');
      else {
        mediaSettings(ctx).bytesPerSec = v;
        ok(res, { bytes_per_sec: v });
      }
      return true;
    }
    case 'GET /__admin/media/stats':
      ok(res, { active: countersOf(ctx.env).active, max_active: mediaSettings(ctx).maxActive });
      return true;
    case 'DELETE /__admin/media/stats': {
      const active = countersOf(ctx.env).active;
      mediaSettings(ctx).maxActive = active;
      ok(res, { active, max_active: active });
      return true;
    }
    case 'POST /__admin/trace-records':
      answer(res, seedTraceRecords(ctx, body));
      return true;
    case 'GET /__admin/links':
      if (!url.searchParams.has('count') && !url.searchParams.has('sample')) return false;
      answer(res, sampleLinks(ctx, url.searchParams));
      return true;
    default:
      return false;
  }
}

module.exports = { handleMediaAdmin, serveMedia, mediaFault, sampleLink, checkRecord, HELP };
