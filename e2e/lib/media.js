'use strict';
// Video fixtures made at test time with Debian's ffmpeg, and what ffprobe reads back.
const crypto = require('node:crypto');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');

const sha256File = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

/** A clean test picture with a tone: lavfi testsrc2 + sine, libx264 ultrafast. */
function makeVideo(file, size, seconds) {
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=s=${size}:r=30:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file,
  ]);
}

/** {width, height, duration} of a file's first video stream and container, by ffprobe. */
function probeVideo(file) {
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-select_streams', 'v:0',
    '-show_entries', 'stream=width,height:format=duration', '-of', 'json', file,
  ]);
  const j = JSON.parse(String(out));
  return { width: j.streams[0].width, height: j.streams[0].height, duration: Number(j.format.duration) };
}

/** "W,H" of a file, as ffprobe's csv prints it. */
function dimensions(file) {
  const { width, height } = probeVideo(file);
  return `${width},${height}`;
}

module.exports = { sha256File, makeVideo, probeVideo, dimensions };
