'use strict';
// The hooks a suite of the download pages shares: one stack for the suite, and for each test a
// fresh cloud, an empty save folder and a new browser, with a screenshot kept when it fails.
const path = require('node:path');
const { after, before, beforeEach, afterEach } = require('node:test');
const { startStack } = require('./stack');
const { openBrowser } = require('./browser');
const { screenshotOnFailure } = require('./artifacts');
const { freshDownloads } = require('./ui');

/**
 * Registers the hooks in the calling `describe` and returns `{stack, b}`, filled in for the tests.
 * The folder dialog answers the save folder, the save dialog `<stack tmp>/exported.csv`. `browserOptions()` is passed to each new browser;
 * `afterOpen(suite)` and `afterClose(suite)` run around each test.
 */
function downloadPagesSuite({ browserOptions, afterOpen, afterClose } = {}) {
  const suite = { stack: null, b: null };
  before(async () => {
    // The save dialog of an export answers a file in the stack's own folder.
    suite.stack = await startStack({
      shell: (_cloudBase, dirs) => ({ pickDirectory: dirs.save, saveFile: path.join(dirs.tmp, 'exported.csv') }),
    });
  });
  after(async () => {
    await suite.stack?.stop();
  });
  beforeEach(async () => {
    await freshDownloads(suite.stack);
    suite.b = await openBrowser(suite.stack, browserOptions?.());
    await afterOpen?.(suite);
  });
  afterEach(async (t) => {
    if (suite.b) {
      await screenshotOnFailure(t, suite.b.page);
      await suite.b.close();
    }
    await afterClose?.(suite);
  });
  return suite;
}

module.exports = { downloadPagesSuite };
