'use strict';
// Waiting with a deadline: on something outside the page (the cloud, the host, the disk), and on
// the page's own state, which follows a click, a reply or an event a frame or more later.
const { inspect, isDeepStrictEqual } = require('node:util');
const assert = require('node:assert/strict');
const { UI_MS, WAIT_MS } = require('./budget');

const STEP_MS = 50;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Calls `fn` until it returns something truthy and returns that; fails after `ms` naming `what`. */
async function until(fn, what, ms = WAIT_MS, stepMs = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(stepMs);
  }
}

function matches(value, expected) {
  if (typeof expected === 'function') return Boolean(expected(value));
  if (expected instanceof RegExp) return typeof value === 'string' && expected.test(value);
  return isDeepStrictEqual(value, expected);
}

const wantedText = (expected) => (typeof expected === 'function' ? `to satisfy ${expected}` : inspect(expected));

/**
 * Reads `read()` until its value is what `expected` asks for, and returns that value: a function
 * is a predicate, a RegExp must match the text, anything else must be deeply equal. A read that
 * throws counts as not yet. After `ms` it fails naming `what`, with the last value read (or the
 * last error thrown), so the state the page was stuck in shows in the failure.
 */
async function expectEventually(read, expected, what, ms = UI_MS) {
  const end = Date.now() + ms;
  for (;;) {
    let value;
    let error = null;
    try {
      value = await read();
      if (matches(value, expected)) return value;
    } catch (err) {
      error = err;
    }
    if (Date.now() > end) {
      const wanted = wantedText(expected);
      const last = error ? `its read failed: ${error.message}` : `it read ${inspect(value)}`;
      throw new assert.AssertionError({
        message: `${what}: after ${ms} ms ${last}; expected ${wanted}`,
        actual: error ?? value,
        expected,
        operator: 'expectEventually',
      });
    }
    await sleep(STEP_MS);
  }
}

/**
 * The other side of expectEventually, for what must not happen: reads `read()` for the whole of
 * `ms` and fails at the first value that is not what `expected` asks for (same forms). A window,
 * not a deadline: it cannot prove that nothing comes later, only that nothing came within it.
 */
async function holdsFor(read, expected, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (!matches(value, expected)) {
      const wanted = wantedText(expected);
      throw new assert.AssertionError({ message: `${what}: read ${inspect(value)}; expected ${wanted} throughout ${ms} ms`, actual: value, expected, operator: 'holdsFor' });
    }
    if (Date.now() > end) return value;
    await sleep(STEP_MS);
  }
}

module.exports = { until, expectEventually, holdsFor, sleep };
