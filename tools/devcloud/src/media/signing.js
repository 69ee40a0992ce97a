'use strict';
// Short-lived signed addresses: HMAC-SHA256 over the path and the expiry time, with a key
// made at random for each run (and replaced when an admin expires every address).
const crypto = require('node:crypto');

function mac(key, pathname, expires) {
  return crypto.createHmac('sha256', key).update(`${pathname}\n${expires}`).digest('hex');
}

function createSigner(nowSeconds = () => Math.floor(Date.now() / 1000)) {
  let key = crypto.randomBytes(32);
  return {
    // → query string "expires=…&sig=…" for the path, valid for ttlSeconds (≤ 0: already expired).
    sign(pathname, ttlSeconds) {
      const expires = nowSeconds() + ttlSeconds;
      return `expires=${expires}&sig=${mac(key, pathname, expires)}`;
    },
    // → { ok: true } or { ok: false, reason: 'missing' | 'bad-signature' | 'expired' }
    verify(pathname, searchParams) {
      const expires = searchParams.get('expires');
      const sig = searchParams.get('sig');
      if (!expires || !sig || !/^-?\d{1,15}$/.test(expires) || !/^[0-9a-f]{64}$/.test(sig)) {
        return { ok: false, reason: 'missing' };
      }
      const want = Buffer.from(mac(key, pathname, expires), 'hex');
      if (!crypto.timingSafeEqual(want, Buffer.from(sig, 'hex'))) return { ok: false, reason: 'bad-signature' };
      if (Number(expires) < nowSeconds()) return { ok: false, reason: 'expired' };
      return { ok: true };
    },
    rotateKey() {
      key = crypto.randomBytes(32);
    },
  };
}

module.exports = { createSigner };
