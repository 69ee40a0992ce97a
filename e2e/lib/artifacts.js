'use strict';
const fs = require('node:fs');
const path = require('node:path');

const DIR = path.join(__dirname, '..', 'artifacts');

function artifactPath(name) {
  fs.mkdirSync(DIR, { recursive: true });
  return path.join(DIR, name);
}

/** A screenshot under e2e/artifacts/ (also taken when a test fails, to see where it stopped). */
async function screenshot(page, name) {
  const file = artifactPath(name.endsWith('.png') ? name : name + '.png');
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

/** For an afterEach hook: a screenshot named after the test when it failed, to see where it stopped. */
async function screenshotOnFailure(t, page) {
  if (t.passed === false) await screenshot(page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
}

module.exports = { artifactPath, screenshot, screenshotOnFailure };
