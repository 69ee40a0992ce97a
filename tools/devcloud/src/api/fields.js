'use strict';
// Pure checks of request fields; each returns { value } or { msg }.

function requiredString(body, name) {
  const v = body[name];
  if (v === undefined || v === null || v === '') return { msg: `缺少参数：${name}` };
  if (typeof v !== 'string') return { msg: `参数 ${name} 必须是字符串` };
  return { value: v };
}

function optionalString(body, name) {
  const v = body[name];
  if (v === undefined || v === null) return { value: '' };
  if (typeof v !== 'string') return { msg: `参数 ${name} 必须是字符串` };
  return { value: v };
}

// A positive whole number from a query parameter, with a default and an upper bound.
function pageParam(searchParams, name, fallback, max) {
  const raw = searchParams.get(name);
  if (raw === null || raw === '') return { value: fallback };
  if (!/^\d{1,9}$/.test(raw) || Number(raw) < 1) return { msg: `参数 ${name} 必须是正整数` };
  return { value: Math.min(Number(raw), max) };
}

module.exports = { requiredString, optionalString, pageParam };
