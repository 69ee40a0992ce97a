'use strict';
// Every time limit of the browser tests goes through here. VELMORA_TEST_TIME_SCALE (default 1;
// values below 1 count as 1) stretches them all for slow builds and busy machines, while the tests
// keep asserting the same behaviour. A limit that stands for a promise of the product ("a cancel
// reaches the host within 6 s") is named TIGHT_* where it is used; every other one is a generous
// deadline, sized for a machine that is busy with other work, not a measurement.

// Timers and Playwright take at most 2^31 - 1 ms: anything longer would fire at once.
const MAX_MS = 2 ** 31 - 1;

/** The factor a value of the variable stands for: a number of at least 1, else 1. */
function scaleFrom(value) {
  const f = Number.parseFloat(value ?? '');
  return f >= 1 ? f : 1;
}

const SCALE = scaleFrom(process.env.VELMORA_TEST_TIME_SCALE);

/** `ms` stretched by the factor, in whole milliseconds. */
function budget(ms, scale = SCALE) {
  return Math.min(Math.ceil(ms * scale), MAX_MS);
}

module.exports = {
  SCALE,
  budget,
  // What a page step (a click, a wait for an element or a toast) may take: Playwright's default.
  UI_MS: budget(30000),
  // What a wait on the cloud, the host or the disk may take when the caller names no limit.
  WAIT_MS: budget(60000),
};
