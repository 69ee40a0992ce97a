'use strict';
// WebKit's remote inspector of the real window (WEBKIT_INSPECTOR_HTTP_SERVER): Runtime.evaluate in
// the page target, which is followed across reloads. The inspector talks over one WebSocket; the
// few frame kinds it uses are read and written here, so the bench needs no WebSocket package.
const crypto = require('node:crypto');
const http = require('node:http');

/** A minimal WebSocket client: text messages in and out, close. */
function openSocket(url, onText) {
  const u = new URL(url);
  const key = crypto.randomBytes(16).toString('base64');
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: u.hostname,
      port: u.port,
      path: u.pathname,
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key },
    });
    req.once('error', reject);
    req.once('response', (res) => reject(new Error(`inspector socket answered HTTP ${res.statusCode}`)));
    req.once('upgrade', (res, sock, head) => {
      const want = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      if (res.headers['sec-websocket-accept'] !== want) return reject(new Error('bad WebSocket handshake'));
      let buf = head;
      let parts = [];
      const readFrames = () => {
        for (;;) {
          if (buf.length < 2) return;
          const fin = (buf[0] & 0x80) !== 0;
          const op = buf[0] & 0x0f;
          let len = buf[1] & 0x7f;
          let at = 2;
          if (len === 126) {
            if (buf.length < 4) return;
            len = buf.readUInt16BE(2);
            at = 4;
          } else if (len === 127) {
            if (buf.length < 10) return;
            len = Number(buf.readBigUInt64BE(2));
            at = 10;
          }
          const masked = (buf[1] & 0x80) !== 0;
          const maskAt = at;
          if (masked) at += 4;
          if (buf.length < at + len) return;
          let payload = buf.subarray(at, at + len);
          if (masked) payload = Buffer.from(payload.map((b, i) => b ^ buf[maskAt + (i % 4)]));
          buf = buf.subarray(at + len);
          if (op === 0x9) send(0xa, payload);
          else if (op === 0x8) sock.end();
          else if (op === 0x1 || op === 0x0) {
            parts.push(payload);
            if (fin) {
              const text = Buffer.concat(parts).toString('utf8');
              parts = [];
              onText(text);
            }
          }
        }
      };
      const send = (op, payload) => {
        const mask = crypto.randomBytes(4);
        const n = payload.length;
        const head2 = n < 126 ? Buffer.from([0x80 | op, 0x80 | n]) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
        if (n >= 126 && n < 65536) {
          head2[0] = 0x80 | op;
          head2[1] = 0x80 | 126;
          head2.writeUInt16BE(n, 2);
        } else if (n >= 65536) {
          head2[0] = 0x80 | op;
          head2[1] = 0x80 | 127;
          head2.writeBigUInt64BE(BigInt(n), 2);
        }
        sock.write(Buffer.concat([head2, mask, Buffer.from(payload.map((b, i) => b ^ mask[i % 4]))]));
      };
      sock.on('data', (d) => {
        buf = Buffer.concat([buf, d]);
        readFrames();
      });
      sock.on('error', () => {});
      readFrames();
      resolve({
        sendText: (text) => send(0x1, Buffer.from(text, 'utf8')),
        close: () => {
          send(0x8, Buffer.alloc(0));
          sock.end();
        },
      });
    });
    req.end();
  });
}

/** Connects to one inspectable page; evaluate() returns a synchronous expression's value (JSON). */
async function connectInspector(url) {
  let nextId = 0;
  let target = null;
  const waiting = new Map();
  const sock = await openSocket(url, (raw) => {
    const m = JSON.parse(raw);
    if (m.method === 'Target.targetCreated') target = m.params.targetInfo.targetId;
    else if (m.method === 'Target.didCommitProvisionalTarget') target = m.params.newTargetId;
    else if (m.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(m.params.message);
      const w = waiting.get(inner.id);
      if (w) {
        waiting.delete(inner.id);
        w(inner);
      }
    }
  });
  const end = Date.now() + 10000;
  while (!target) {
    if (Date.now() > end) throw new Error('the inspector named no page target');
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    evaluate(expression, ms = 10000) {
      const id = ++nextId;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiting.delete(id);
          reject(new Error('no answer from the inspector'));
        }, ms);
        waiting.set(id, (inner) => {
          clearTimeout(timer);
          if (inner.error) return reject(new Error(inner.error.message));
          const r = inner.result;
          if (r.wasThrown) return reject(new Error(r.result.description || 'exception in the page'));
          resolve(r.result.value);
        });
        const message = JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } });
        sock.sendText(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message } }));
      });
    },
    close() {
      sock.close();
    },
  };
}

module.exports = { connectInspector };
