'use strict';
// Waiting on something outside the page (the cloud, the host, the disk) with a deadline.

/** Calls `fn` until it returns something truthy and returns that; fails after `ms` naming `what`. */
async function until(fn, what, ms = 60000, stepMs = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

module.exports = { until };
