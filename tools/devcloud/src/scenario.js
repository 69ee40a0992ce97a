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
function parseRule(body) {
  const { path, method, count = 1, code, status, msg, delay_ms: delayMs = 0, drop = false } = body;
  if (typeof path !== 'string' || !path.startsWith('/')) return { ok: false, msg: 'path 必须以 / 开头' };
  if (method !== undefined && (typeof method !== 'string' || !/^[A-Za-z]+$/.test(method))) return { ok: false, msg: 'method 无效' };
  if (!Number.isSafeInteger(count) || count < 1) return { ok: false, msg: 'count 必须是正整数' };
  if (code !== undefined && !Number.isSafeInteger(code)) return { ok: false, msg: 'code 必须是整数' };
  if (status !== undefined && (!Number.isSafeInteger(status) || status < 100 || status > 599)) return { ok: false, msg: 'status 必须是 100 到 599 的整数' };
  if (!Number.isSafeInteger(delayMs) || delayMs < 0 || delayMs > 600000) return { ok: false, msg: 'delay_ms 必须是 0 到 600000 的整数' };
  if (typeof drop !== 'boolean') return { ok: false, msg: 'drop 必须是布尔值' };
  if (code === undefined && status === undefined && delayMs === 0 && !drop) return { ok: false, msg: '需要 code、status、delay_ms 或 drop 之一' };
  if (msg !== undefined && typeof msg !== 'string') return { ok: false, msg: 'msg 必须是字符串' };
  return {
    ok: true,
    rule: { path, method: method ? method.toUpperCase() : '', remaining: count, code, status, msg, delayMs, drop },
  };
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
    record(entry) {
      log.push({ seq: ++seq, ...entry });
      if (log.length > LOG_LIMIT) log = log.slice(log.length - LOG_LIMIT);
    },
    entries({ since = 0, pathPrefix = '' } = {}) {
      return log.filter((e) => e.seq > since && e.path.startsWith(pathPrefix));
    },
    clearLog() {
      log = [];
    },
  };
}

module.exports = { createScenario, parseRule, loggedBody };
