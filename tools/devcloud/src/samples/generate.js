'use strict';
// Makes the demo videos with the machine's ffmpeg once and keeps them in the cache folder.
const path = require('node:path');
const { execFile } = require('node:child_process');
const { SAMPLES, SAMPLES_VERSION, ffmpegArgs } = require('./catalogue');
const { produceAtomically, statOrNull } = require('../cache');
const { topLevelBoxes, moovBeforeMdat } = require('./mp4layout');

function run(exe, args, timeoutMs) {
  return new Promise((resolve, reject) => {
    execFile(exe, args, { timeout: timeoutMs, maxBuffer: 1024 * 1024 }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`${path.basename(exe)} failed: ${(stderr || err.message).toString().trim()}`));
      else resolve();
    });
  });
}

async function checkSample(sample, filePath, size) {
  if (sample.minBytes && size < sample.minBytes) {
    throw new Error(`${sample.file}: ${size} bytes, expected at least ${sample.minBytes}`);
  }
  const fast = moovBeforeMdat(await topLevelBoxes(filePath));
  if (fast !== sample.faststart) {
    throw new Error(`${sample.file}: moov ${fast ? 'before' : 'after'} mdat, expected the opposite`);
  }
}

// Resolves to [{ ...sample, path, size }] in catalogue order. Samples are made one after the
// other: the machine is shared.
async function ensureSamples(cacheDir, ffmpeg) {
  const dir = path.join(cacheDir, SAMPLES_VERSION);
  const out = [];
  for (const sample of SAMPLES) {
    const filePath = path.join(dir, sample.file);
    let st = await statOrNull(filePath);
    if (!st) {
      await produceAtomically(filePath, async (tmp) => {
        await run(ffmpeg, ffmpegArgs(sample, tmp), 120000);
        const made = await statOrNull(tmp);
        await checkSample(sample, tmp, made ? made.size : 0);
      });
      st = await statOrNull(filePath);
    }
    out.push({ ...sample, path: filePath, size: st.size });
  }
  return out;
}

module.exports = { ensureSamples };
