'use strict';
// Reads a QR code from a screenshot, as a phone would.
const { PNG } = require('pngjs');
const jsQR = require('jsqr');

/** The text of the QR code in a PNG screenshot, or null when none is found. */
function decodeQrPng(buffer) {
  const png = PNG.sync.read(buffer);
  const code = jsQR(new Uint8ClampedArray(png.data.buffer, png.data.byteOffset, png.data.length), png.width, png.height);
  return code ? code.data : null;
}

module.exports = { decodeQrPng };
