'use strict';
// Serves a file from disk with byte ranges: GET and HEAD, 200 / 206 / 416.
const fs = require('node:fs');
const { planRange } = require('./range');

async function serveFile(req, res, filePath, contentType) {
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
  const plan = planRange(req.headers.range, size);
  if (plan.kind === 'unsatisfiable') {
    res.writeHead(416, { ...common, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  let start = 0;
  let end = size - 1;
  if (plan.kind === 'partial') {
    ({ start, end } = plan);
    res.writeHead(206, { ...common, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
  } else {
    res.writeHead(200, { ...common, 'Content-Length': size });
  }
  if (req.method === 'HEAD' || size === 0) {
    res.end();
    return;
  }
  const stream = fs.createReadStream(filePath, { start, end });
  stream.on('error', () => res.destroy());
  res.on('close', () => stream.destroy());
  stream.pipe(res);
}

module.exports = { serveFile };
