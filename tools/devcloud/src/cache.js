'use strict';
const os = require('node:os');
const path = require('node:path');
const fs = require('node:fs');
const crypto = require('node:crypto');

// The per-user cache folder of the development cloud: generated videos and toolchain archives.
function cacheRoot(override, env = process.env) {
  if (override) return path.resolve(override);
  const base = env.XDG_CACHE_HOME && path.isAbsolute(env.XDG_CACHE_HOME)
    ? env.XDG_CACHE_HOME
    : path.join(env.HOME || os.homedir(), '.cache');
  return path.join(base, 'velmora-devcloud');
}

// Writes a file under a temporary name and renames it into place, so that a second devcloud
// started at the same time never sees a half-written file.
async function produceAtomically(finalPath, produce) {
  await fs.promises.mkdir(path.dirname(finalPath), { recursive: true });
  const tmp = `${finalPath}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.part`;
  try {
    await produce(tmp);
    await fs.promises.rename(tmp, finalPath);
  } finally {
    await fs.promises.rm(tmp, { force: true });
  }
}

async function statOrNull(p) {
  try {
    return await fs.promises.stat(p);
  } catch {
    return null;
  }
}

module.exports = { cacheRoot, produceAtomically, statOrNull };
