'use strict';
// Reads a request body with a size limit and decodes it as a JSON object.

const MAX_BODY_BYTES = 1024 * 1024;

// Resolves to { ok: true, raw } or { ok: false, kind: 'tooLarge' | 'aborted' }.
function readBody(req, limit = MAX_BODY_BYTES) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let done = false;
    const finish = (result) => {
      if (!done) {
        done = true;
        resolve(result);
      }
    };
    req.on('data', (chunk) => {
      if (done) return;
      size += chunk.length;
      if (size > limit) {
        chunks.length = 0;
        req.resume(); // keep draining so the reply can still be written
        finish({ ok: false, kind: 'tooLarge' });
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => finish({ ok: true, raw: Buffer.concat(chunks) }));
    req.on('error', () => finish({ ok: false, kind: 'aborted' }));
    req.on('aborted', () => finish({ ok: false, kind: 'aborted' }));
  });
}

// Pure: raw bytes → { ok: true, value } (an object; an empty body counts as {})
// or { ok: false, msg }.
function decodeJSONObject(raw) {
  const text = raw.toString('utf8').trim();
  if (text === '') return { ok: true, value: {} };
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    return { ok: false, msg: `请求体不是合法的 JSON：${e.message}` };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { ok: false, msg: '请求体必须是 JSON 对象' };
  }
  return { ok: true, value };
}

module.exports = { readBody, decodeJSONObject, MAX_BODY_BYTES };
