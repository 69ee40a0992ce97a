'use strict';
// A plain HTTP server on another free 127.0.0.1 port: a foreign origin on the app's own host. The
// browser sends its 127.0.0.1 cookies (the window secret among them) to any port, so every request
// that reaches this server is one the page should never have been able to make.
const http = require('node:http');

// 1×1 transparent PNG: a load that got through would succeed, not fail for a reason of its own.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

const BY_EXTENSION = {
  '.png': ['image/png', PNG],
  '.js': ['text/javascript', 'window.__outsiderScriptRan = true;'],
  '.css': ['text/css', 'body { outline: 9px solid red; }'],
  '.json': ['application/json', '{"ok":true}'],
};

/** Starts the server; `pages` maps a path to an HTML text (or a function of the server's base). */
async function startOutsider(pages = {}) {
  const requests = [];
  let base = '';
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push({ method: req.method, path, cookie: req.headers.cookie ?? null, referer: req.headers.referer ?? null });
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Cache-Control', 'no-store');
    if (Object.hasOwn(pages, path)) {
      const page = pages[path];
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(typeof page === 'function' ? page(base) : page);
      return;
    }
    const ext = Object.keys(BY_EXTENSION).find((e) => path.endsWith(e));
    if (!ext) {
      res.statusCode = 404;
      res.end();
      return;
    }
    const [type, body] = BY_EXTENSION[ext];
    res.setHeader('Content-Type', type);
    res.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    /** Every request so far: method, path, Cookie and Referer headers. */
    requests,
    reset() {
      requests.length = 0;
    },
    stop() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { startOutsider };
