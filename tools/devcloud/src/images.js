'use strict';
// Small PNG pictures made in memory at start: video covers, the author avatar and the
// customer-service QR image. Pixel painting is pure; encodePNG only uses zlib.
const zlib = require('node:zlib');
const crypto = require('node:crypto');

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body) >>> 0);
  return Buffer.concat([len, body, crc]);
}

// pixel(x, y) → [r, g, b]
function encodePNG(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0; // filter: none
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      raw[o++] = r;
      raw[o++] = g;
      raw[o++] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function rgbOf(hex) {
  const n = parseInt(hex.replace(/^0x|^#/, ''), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// A cover: the sample's colour as a vertical gradient with a white play triangle.
function coverPNG(width, height, colourHex) {
  const [r, g, b] = rgbOf(colourHex);
  const cx = width / 2;
  const cy = height / 2;
  const s = Math.min(width, height) / 6;
  return encodePNG(width, height, (x, y) => {
    const dx = x - (cx - s / 2);
    const inTriangle = dx >= 0 && dx <= s && Math.abs(y - cy) <= (s - dx) / 2 + 0.5 && Math.abs(y - cy) <= s / 2;
    if (inTriangle) return [255, 255, 255];
    const k = 0.55 + 0.45 * (1 - y / height);
    return [Math.round(r * k), Math.round(g * k), Math.round(b * k)];
  });
}

function avatarPNG(size, colourHex) {
  const [r, g, b] = rgbOf(colourHex);
  const c = (size - 1) / 2;
  return encodePNG(size, size, (x, y) => {
    const d = Math.hypot(x - c, y - c);
    if (d > size / 2) return [255, 255, 255];
    if (Math.hypot(x - c, y - c * 0.75) < size * 0.18) return [250, 240, 230]; // head
    if (y > c * 1.05 && Math.abs(x - c) < size * 0.3) return [250, 240, 230]; // shoulders
    return [r, g, b];
  });
}

// Looks like a QR code (three finder patterns and seeded modules); it encodes nothing.
function qrLikePNG(modules, scale, seed) {
  const bits = crypto.createHash('sha256').update(seed).digest();
  const quiet = 2;
  const side = (modules + quiet * 2) * scale;
  const finder = (mx, my, ox, oy) => {
    const x = mx - ox;
    const y = my - oy;
    if (x < 0 || y < 0 || x > 6 || y > 6) return null;
    const ring = Math.max(Math.abs(x - 3), Math.abs(y - 3));
    return ring === 3 || ring <= 1;
  };
  return encodePNG(side, side, (px, py) => {
    const mx = Math.floor(px / scale) - quiet;
    const my = Math.floor(py / scale) - quiet;
    if (mx < 0 || my < 0 || mx >= modules || my >= modules) return [255, 255, 255];
    const f = finder(mx, my, 0, 0) ?? finder(mx, my, modules - 7, 0) ?? finder(mx, my, 0, modules - 7);
    let dark;
    if (f !== null) dark = f;
    else {
      const i = (my * modules + mx) * 7;
      dark = ((bits[(i >> 3) % bits.length] >> (i & 7)) ^ (mx * 3 + my * 5)) & 1;
    }
    return dark ? [20, 20, 20] : [255, 255, 255];
  });
}

module.exports = { encodePNG, coverPNG, avatarPNG, qrLikePNG };
