'use strict';
// Passwords are kept only as salted scrypt digests.
const crypto = require('node:crypto');

const KEY_LEN = 32;

function scrypt(password, salt) {
  return new Promise((resolve, reject) => {
    crypto.scrypt(password, salt, KEY_LEN, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

async function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const key = await scrypt(password, salt);
  return `scrypt$${salt.toString('hex')}$${key.toString('hex')}`;
}

// A missing stored digest still costs one scrypt run, so unknown user names take as long as
// wrong passwords.
async function verifyPassword(password, stored) {
  const parts = typeof stored === 'string' ? stored.split('$') : [];
  const salt = parts.length === 3 ? Buffer.from(parts[1], 'hex') : crypto.randomBytes(16);
  const key = await scrypt(String(password), salt);
  if (parts.length !== 3) return false;
  const want = Buffer.from(parts[2], 'hex');
  return want.length === key.length && crypto.timingSafeEqual(want, key);
}

module.exports = { hashPassword, verifyPassword };
