'use strict';
// The suite's own waiting and time limits: a wrong factor or a wait that gives up early (or never)
// turns every browser test into a flake or a hang, so they are checked without a browser.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { budget } = require('../lib/budget');
const { until, expectEventually, holdsFor } = require('../lib/wait');

/** What lib/budget.js makes of 1000 ms in a process started with the variable set to `value`. */
function budgetIn(value) {
  const env = { ...process.env };
  delete env.VELMORA_TEST_TIME_SCALE;
  if (value !== undefined) env.VELMORA_TEST_TIME_SCALE = value;
  const out = execFileSync(process.execPath, ['-e', `process.stdout.write(String(require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'budget.js'))}).budget(1000)))`], { env });
  return Number(String(out));
}

/** A read that answers `values` in turn, then keeps answering the last one. */
function reads(...values) {
  let i = 0;
  const read = async () => {
    const v = values[Math.min(i, values.length - 1)];
    i++;
    if (v instanceof Error) throw v;
    return v;
  };
  read.calls = () => i;
  return read;
}

describe('time budgets', () => {
  const cases = [
    { scale: undefined, ms: 1000, why: 'unset: 1' },
    { scale: '', ms: 1000, why: 'empty: 1' },
    { scale: '3', ms: 3000, why: 'a whole factor' },
    { scale: '2.5', ms: 2500, why: 'a fraction' },
    { scale: '0.5', ms: 1000, why: 'below 1 counts as 1' },
    { scale: '0', ms: 1000, why: 'zero counts as 1' },
    { scale: '-4', ms: 1000, why: 'negative counts as 1' },
    { scale: 'fast', ms: 1000, why: 'not a number: 1' },
  ];
  for (const c of cases) {
    it(`VELMORA_TEST_TIME_SCALE=${JSON.stringify(c.scale ?? null)} stretches 1000 ms to ${c.ms} (${c.why})`, () => {
      assert.equal(budgetIn(c.scale), c.ms);
    });
  }

  it('rounds up to whole milliseconds and never exceeds what a timer takes', () => {
    assert.equal(budget(333, 1.5), 500);
    assert.equal(budget(100, 1.001), 101);
    // Beyond 2^31 - 1 ms a timer fires at once: a huge factor must not make a limit vanish.
    assert.equal(budget(60000, 1e9), 2 ** 31 - 1);
    assert.equal(budget(60000, Infinity), 2 ** 31 - 1);
  });
});

describe('waiting on state', () => {
  it('expectEventually returns the value once it matches, whatever form the expectation takes', async () => {
    const forms = [
      { expected: 'done', late: 'done' },
      { expected: /^\d+KB$/, late: '12KB' },
      { expected: ['a', 'b'], late: ['a', 'b'] },
      { expected: (v) => v > 2, late: 3 },
      { expected: null, late: null },
    ];
    for (const f of forms) {
      const read = reads('pending', undefined, f.late);
      assert.deepEqual(await expectEventually(read, f.expected, 'the value', 2000), f.late, String(f.expected));
      assert.equal(read.calls(), 3, `read until it matched: ${f.expected}`);
    }
  });

  it('expectEventually compares strictly: 1 is not "1", and a regex never matches a non-text', async () => {
    for (const [value, expected] of [[1, '1'], [['1'], [1]], [1234, /^\d+$/], [{ a: 1 }, { a: 1, b: undefined }]]) {
      await assert.rejects(expectEventually(reads(value), expected, 'the value', 150), assert.AssertionError, `${value} vs ${expected}`);
    }
  });

  it('expectEventually fails after its limit with the last value read and what it waited for', async () => {
    const started = Date.now();
    await assert.rejects(expectEventually(reads('探测失败'), /^\d+KB$/, 'the size cell', 300), (err) => {
      assert.ok(err instanceof assert.AssertionError);
      assert.match(err.message, /^the size cell: after 300 ms it read '探测失败'; expected \/\^\\d\+KB\$\//);
      assert.equal(err.actual, '探测失败');
      return true;
    });
    const took = Date.now() - started;
    assert.ok(took >= 300 && took < 3000, `gave up after ${took} ms`);
  });

  it('expectEventually takes a read that throws as not yet, and reports the last error when it keeps throwing', async () => {
    assert.equal(await expectEventually(reads(new Error('detached'), 'ok'), 'ok', 'the value', 2000), 'ok');
    await assert.rejects(expectEventually(reads(new Error('element is not attached')), 'ok', 'the row', 200), /the row: after 200 ms its read failed: element is not attached/);
  });

  it('holdsFor reads for the whole window and fails at the first value that breaks it', async () => {
    const steady = reads(0);
    const started = Date.now();
    assert.equal(await holdsFor(steady, 0, 'dialogs', 300), 0);
    assert.ok(Date.now() - started >= 300, 'watched the whole window');
    assert.ok(steady.calls() >= 3, `read ${steady.calls()} times`);

    // A second dialog that shows for one read only is still caught.
    const blip = reads(1, 1, 2, 1);
    await assert.rejects(holdsFor(blip, 1, 'update dialogs', 2000), /update dialogs: read 2; expected 1 throughout 2000 ms/);
    assert.equal(blip.calls(), 3, 'stopped at the first wrong value');
  });

  it('until returns the first truthy value, and names what it waited for when it gives up', async () => {
    assert.equal(await until(reads(0, '', 'found'), 'the file', 2000), 'found');
    await assert.rejects(until(reads(false), 'the second copy', 200), /timed out waiting for the second copy/);
  });
});
