'use strict';
// Serves a file from disk with byte ranges: GET and HEAD, 200 / 206 / 416. A forced fault
// (see parseRule in scenario.js) can ignore the range, add headers, pace the body, invert
// one byte, or end the body early by closing the connection or by going silent.
const fs = require('node:fs');
const { planRange } = require('./range');

const CHUNK_BYTES = 64 * 1024;
// Paced bodies go out in slices of about 1/20 s, so the rate is even over any second.
const PACE_SLICES_PER_SEC = 20;

// Pure: the body bytes to send before the body ends early, and how it ends.
//   { limit: Infinity, end: 'complete' } unless a drop or stall cuts the body short.
function planCut(fault, bodyLength) {
  if (fault && fault.dropAfterBytes !== undefined && fault.dropAfterBytes < bodyLength) {
    return { limit: fault.dropAfterBytes, end: 'drop' };
  }
  if (fault && fault.stallAfterBytes !== undefined && fault.stallAfterBytes < bodyLength) {
    return { limit: fault.stallAfterBytes, end: 'stall' };
  }
  return { limit: Infinity, end: 'complete' };
}

// Pure: how many bytes to read next at body position `sent`.
// sliceBytes, when given, bounds how far a paced body may run ahead of its schedule.
function nextChunkLength(remainingInBody, sent, cut, rate, sliceBytes) {
  let n = Math.min(CHUNK_BYTES, remainingInBody, cut.limit - sent);
  if (rate) n = Math.min(n, Math.max(1, Math.floor(rate / PACE_SLICES_PER_SEC)), sliceBytes || Infinity);
  return n;
}

// Resolves on the event, after ms (when given), or as soon as the reply's connection is gone.
function untilEventOrClose(res, event, ms) {
  return new Promise((resolve) => {
    if (res.destroyed) return resolve();
    let timer = null;
    const done = () => {
      if (timer) clearTimeout(timer);
      res.off('close', done);
      if (event) res.off(event, done);
      resolve();
    };
    if (ms !== undefined) timer = setTimeout(done, ms);
    res.on('close', done);
    if (event) res.on(event, done);
  });
}
const sleepUnlessClosed = (res, ms) => untilEventOrClose(res, null, ms);
const drainedOrClosed = (res) => untilEventOrClose(res, 'drain');
const closed = (res) => untilEventOrClose(res, null);

// Pure: base headers with extra ones added; an extra header replaces a base one of the same
// name in any letter case.
function mergeHeaders(base, extra) {
  const names = new Set(Object.keys(extra).map((k) => k.toLowerCase()));
  const out = {};
  for (const [k, v] of Object.entries(base)) if (!names.has(k.toLowerCase())) out[k] = v;
  return { ...out, ...extra };
}

async function sendBody(res, filePath, start, end, fault) {
  const bodyLength = end - start + 1;
  const cut = planCut(fault, bodyLength);
  const rate = fault && fault.rateBytesPerSec;
  const corruptAt = fault ? fault.corruptAt : undefined;
  let stalled = false;
  let fh;
  try {
    fh = await fs.promises.open(filePath, 'r');
  } catch {
    res.destroy();
    return;
  }
  try {
    const began = Date.now();
    let sent = 0;
    while (sent < bodyLength && sent < cut.limit) {
      if (res.destroyed) return;
      const n = nextChunkLength(bodyLength - sent, sent, cut, rate, fault && fault.paceSliceBytes);
      if (rate) {
        const due = began + (sent * 1000) / rate;
        const wait = due - Date.now();
        if (wait > 0) await sleepUnlessClosed(res, wait);
        if (res.destroyed) return;
      }
      const buf = Buffer.allocUnsafe(n); // filled by the read below, or not sent
      const { bytesRead } = await fh.read(buf, 0, n, start + sent);
      if (bytesRead !== n) {
        res.destroy(); // the file changed under us; a short body must not look whole
        return;
      }
      const offset = start + sent;
      if (corruptAt !== undefined && corruptAt >= offset && corruptAt < offset + n) {
        buf[corruptAt - offset] ^= 0xff;
      }
      sent += n;
      if (!res.write(buf)) await drainedOrClosed(res);
    }
    if (res.destroyed) return;
    if (cut.end === 'complete') {
      res.end();
    } else if (cut.end === 'drop') {
      // A graceful close after the queued bytes, so the peer is sure to hold exactly the
      // bytes sent, and sees the body end short of its Content-Length.
      const socket = res.socket;
      socket.end();
      socket.once('finish', () => socket.destroy());
    } else {
      stalled = true;
    }
  } finally {
    await fh.close().catch(() => {});
  }
  // Silence: the peer, an admin reset or the server's close ends the reply.
  if (stalled) await closed(res);
}

async function serveFile(req, res, filePath, contentType, fault = null) {
  let st;
  try {
    st = await fs.promises.stat(filePath);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('not found\n');
    return;
  }
  const size = st.size;
  const common = {
    'Content-Type': contentType,
    'Accept-Ranges': 'bytes',
    'Last-Modified': st.mtime.toUTCString(),
    'Cache-Control': 'no-store',
  };
  const extra = (fault && fault.headers) || {};
  const plan = fault && fault.ignoreRange ? { kind: 'full' } : planRange(req.headers.range, size);
  if (plan.kind === 'unsatisfiable') {
    res.writeHead(416, mergeHeaders({ ...common, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 }, extra));
    res.end();
    return;
  }
  let start = 0;
  let end = size - 1;
  if (plan.kind === 'partial') {
    ({ start, end } = plan);
    res.writeHead(206, mergeHeaders({ ...common, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 }, extra));
  } else {
    res.writeHead(200, mergeHeaders({ ...common, 'Content-Length': size }, extra));
  }
  if (req.method === 'HEAD' || size === 0) {
    res.end();
    return;
  }
  // The headers go out now, so a body cut at 0 bytes still delivers them.
  res.flushHeaders();
  await sendBody(res, filePath, start, end, fault);
}

module.exports = { serveFile, planCut, nextChunkLength, mergeHeaders };
