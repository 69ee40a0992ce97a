'use strict';
// Test scenarios: forced replies for the next N requests of a path, and a log of what came in.

const LOG_LIMIT = 2000;
const SECRET_FIELDS = new Set(['password', 'old_password', 'new_password']);

// Pure: an admin request body → { ok: true, rule } or { ok: false, msg }.
//   path      exact path, or a prefix when it ends with "*" (required)
//   method    only this method (optional)
//   count     how many replies (default 1)
//   code      envelope code to answer with (for example 401, 500)
//   status    HTTP status to answer with instead (for example 503, 404)
//   msg       the envelope msg (optional)
//   delay_ms  wait this long first; alone it only delays the normal reply
//   drop      true: cut the connection without any reply
// and, for replies that serve a file (videos, toolchain archives):
//   ignore_range        answer 200 with the whole file whatever Range asks
//   drop_after_bytes    send the headers and this many body bytes, then close the connection
//   stall_after_bytes   send this many body bytes, then nothing, the connection left open
//   rate_bytes_per_sec  pace the body at this rate
//   corrupt_at          send the byte at this file offset inverted
//   headers             {name: value} added to (or replacing) the reply's headers
const RULE_FIELDS = new Set([
  'path', 'method', 'count', 'code', 'status', 'msg', 'delay_ms', 'drop',
  'ignore_range', 'drop_after_bytes', 'stall_after_bytes', 'rate_bytes_per_sec', 'corrupt_at', 'headers',
]);

const isCount = (v, min) => Number.isSafeInteger(v) && v >= min;

function parseHeaders(headers) {
  if (headers === null || typeof headers !== 'object' || Array.isArray(headers)) return { ok: false, msg: 'headers 必须是 {名称: 值} 对象' };
  const out = {};
  for (const [name, value] of Object.entries(headers)) {
    if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name)) return { ok: false, msg: `headers 的名称无效：${name}` };
    // What HTTP/1.1 allows in a value: no control characters (CR and LF above all would let a
    // value forge further headers), and nothing Node cannot write as one byte.
    if (typeof value !== 'string' || /[^\t\x20-\x7e\x80-\xff]/.test(value)) return { ok: false, msg: `headers 的值无效：${name}` };
    out[name] = value;
  }
  return { ok: true, headers: out };
}

function parseRule(body) {
  const unknown = Object.keys(body).find((k) => !RULE_FIELDS.has(k));
  if (unknown !== undefined) return { ok: false, msg: `未知的字段：${unknown}` };
  const { path, method, count = 1, code, status, msg, delay_ms: delayMs = 0, drop = false } = body;
  if (typeof path !== 'string' || !path.startsWith('/')) return { ok: false, msg: 'path 必须以 / 开头' };
  if (method !== undefined && (typeof method !== 'string' || !/^[A-Za-z]+$/.test(method))) return { ok: false, msg: 'method 无效' };
  if (!Number.isSafeInteger(count) || count < 1) return { ok: false, msg: 'count 必须是正整数' };
  if (code !== undefined && !Number.isSafeInteger(code)) return { ok: false, msg: 'code 必须是整数' };
  if (status !== undefined && (!Number.isSafeInteger(status) || status < 100 || status > 599)) return { ok: false, msg: 'status 必须是 100 到 599 的整数' };
  if (!Number.isSafeInteger(delayMs) || delayMs < 0 || delayMs > 600000) return { ok: false, msg: 'delay_ms 必须是 0 到 600000 的整数' };
  if (typeof drop !== 'boolean') return { ok: false, msg: 'drop 必须是布尔值' };
  if (msg !== undefined && typeof msg !== 'string') return { ok: false, msg: 'msg 必须是字符串' };

  const file = {};
  if (body.ignore_range !== undefined) {
    if (typeof body.ignore_range !== 'boolean') return { ok: false, msg: 'ignore_range 必须是布尔值' };
    if (body.ignore_range) file.ignoreRange = true;
  }
  for (const [field, key, min] of [
    ['drop_after_bytes', 'dropAfterBytes', 0],
    ['stall_after_bytes', 'stallAfterBytes', 0],
    ['rate_bytes_per_sec', 'rateBytesPerSec', 1],
    ['corrupt_at', 'corruptAt', 0],
  ]) {
    if (body[field] === undefined) continue;
    if (!isCount(body[field], min)) return { ok: false, msg: `${field} 必须是不小于 ${min} 的整数` };
    file[key] = body[field];
  }
  if (file.dropAfterBytes !== undefined && file.stallAfterBytes !== undefined) {
    return { ok: false, msg: 'drop_after_bytes 与 stall_after_bytes 只能选一个' };
  }
  if (body.headers !== undefined) {
    const h = parseHeaders(body.headers);
    if (!h.ok) return h;
    if (Object.keys(h.headers).length > 0) file.headers = h.headers;
  }
  const hasFileFault = Object.keys(file).length > 0;
  if (code === undefined && status === undefined && delayMs === 0 && !drop && !hasFileFault) {
    return { ok: false, msg: '需要 code、status、delay_ms、drop 或一项文件故障（ignore_range、drop_after_bytes、stall_after_bytes、rate_bytes_per_sec、corrupt_at、headers）' };
  }
  return {
    ok: true,
    rule: { path, method: method ? method.toUpperCase() : '', remaining: count, code, status, msg, delayMs, drop, ...file },
  };
}

// Pure: the part of a rule that shapes a served file, or null when it has none.
function fileFaultOf(rule) {
  const fault = {};
  for (const k of ['ignoreRange', 'dropAfterBytes', 'stallAfterBytes', 'rateBytesPerSec', 'corruptAt', 'headers']) {
    if (rule[k] !== undefined) fault[k] = rule[k];
  }
  return Object.keys(fault).length > 0 ? fault : null;
}

function ruleMatches(rule, method, pathname) {
  if (rule.method && rule.method !== method) return false;
  if (rule.path.endsWith('*')) return pathname.startsWith(rule.path.slice(0, -1));
  return rule.path === pathname;
}

// Pure: a request body for the log, with password fields masked.
function loggedBody(raw, contentType) {
  if (!raw || raw.length === 0) return null;
  const text = raw.toString('utf8');
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const masked = {};
      for (const [k, v] of Object.entries(value)) masked[k] = SECRET_FIELDS.has(k) ? '***' : v;
      return masked;
    }
    return value;
  } catch {
    return /json|text|form/.test(contentType || '') || raw.length < 4096 ? text.slice(0, 4096) : `<${raw.length} bytes>`;
  }
}

function createScenario() {
  let rules = [];
  let nextRuleId = 1;
  let log = [];
  let seq = 0;

  return {
    addRule(rule) {
      const r = { id: nextRuleId++, ...rule };
      rules.push(r);
      return r;
    },
    // Consumes one reply of the first matching rule → the rule, or null.
    take(method, pathname) {
      const r = rules.find((x) => ruleMatches(x, method, pathname));
      if (!r) return null;
      r.remaining -= 1;
      if (r.remaining <= 0) rules = rules.filter((x) => x !== r);
      return r;
    },
    rules: () => rules.map((r) => ({ ...r })),
    clearRules() {
      rules = [];
    },
    // → the stored entry; its reply fields (status, bytes_sent, complete) stay null until
    // finishReply fills them in when the reply has ended.
    record(entry) {
      const stored = { seq: ++seq, ...entry, status: null, bytes_sent: null, complete: null };
      log.push(stored);
      if (log.length > LOG_LIMIT) log = log.slice(log.length - LOG_LIMIT);
      return stored;
    },
    finishReply(stored, { status, bytesSent, complete }) {
      stored.status = status;
      stored.bytes_sent = bytesSent;
      stored.complete = complete;
    },
    entries({ since = 0, pathPrefix = '' } = {}) {
      return log.filter((e) => e.seq > since && e.path.startsWith(pathPrefix));
    },
    clearLog() {
      log = [];
    },
  };
}

module.exports = { createScenario, parseRule, fileFaultOf, loggedBody };
