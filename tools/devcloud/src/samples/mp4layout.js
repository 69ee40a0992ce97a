'use strict';
const fs = require('node:fs');

// Lists the top-level box types of an MP4 file in order (ftyp, moov, mdat, …), reading only
// the box headers. Used to check that a sample really is fast-start or moov-at-end.
async function topLevelBoxes(filePath) {
  const fh = await fs.promises.open(filePath, 'r');
  try {
    const { size } = await fh.stat();
    const header = Buffer.alloc(16);
    const types = [];
    let pos = 0;
    while (pos + 8 <= size && types.length < 64) {
      await fh.read(header, 0, 16, pos);
      let boxSize = header.readUInt32BE(0);
      const type = header.toString('latin1', 4, 8);
      if (boxSize === 1) boxSize = Number(header.readBigUInt64BE(8));
      else if (boxSize === 0) boxSize = size - pos;
      if (boxSize < 8) break;
      types.push(type);
      pos += boxSize;
    }
    return types;
  } finally {
    await fh.close();
  }
}

function moovBeforeMdat(types) {
  const moov = types.indexOf('moov');
  const mdat = types.indexOf('mdat');
  return moov >= 0 && mdat >= 0 && moov < mdat;
}

module.exports = { topLevelBoxes, moovBeforeMdat };
