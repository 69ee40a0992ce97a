'use strict';
// Files and folders dropped on the window reach the processing page through the host, which
// stands in for the window's drag with a line on its standard input.
const { after, before, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshotOnFailure } = require('../lib/artifacts');
const { collectEvents } = require('../lib/events');
const { until, expectEventually } = require('../lib/wait');
const { signIn, toastText, freshCloud, assertNoPageErrors } = require('../lib/ui');

describe('dropping files on the processing page', () => {
  let stack;
  let b;
  let root;

  before(async () => {
    stack = await startStack({ shell: (_cloudBase, dirs) => ({ pickDirectory: dirs.save }) });
    root = path.join(stack.dirs.tmp, 'dropped');
    for (const f of ['视频 一.mp4', 'clip.MOV', 'marker.mp4', 'notes.txt', 'folder/b.mkv', 'folder/a/x.mp4', 'folder/readme.txt']) {
      fs.mkdirSync(path.dirname(path.join(root, f)), { recursive: true });
      fs.writeFileSync(path.join(root, f), 'not really a video');
    }
    await freshCloud(stack.cloud);
    b = await openBrowser(stack);
    await signIn(b.page, stack);
    await nav('视频处理', /\/process$/);
  });
  after(async () => {
    await b?.close();
    await stack?.stop();
  });
  afterEach(async (t) => {
    await screenshotOnFailure(t, b.page);
  });

  async function nav(label, url) {
    await b.page.locator('.sidebar .nav-item', { hasText: label }).click();
    await b.page.waitForURL(url);
  }
  const uri = (rel) => pathToFileURL(path.join(root, rel)).href;
  const rows = () => b.page.locator('.process table.vp-table tbody tr');
  const names = () => rows().locator('td.name').allInnerTexts();

  it('a drag of files shows the drop hint until it ends', async () => {
    const { page } = b;
    const hint = page.getByText('松开鼠标添加视频');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.mp4', { type: 'video/mp4' }));
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await hint.waitFor();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.mp4', { type: 'video/mp4' }));
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await hint.waitFor({ state: 'hidden' });
  });

  it('files and a folder dropped together become rows in drop order, videos only, each once', async () => {
    const { page } = b;
    stack.drop([uri('视频 一.mp4'), uri('notes.txt'), uri('folder'), 'https://www.douyin.com/video/1', uri('clip.MOV'), uri('folder/b.mkv')]);
    await page.waitForFunction(() => document.querySelectorAll('.process table.vp-table tbody tr').length === 4);
    // Folder entries walk in byte order: the folder "a" before "b.mkv".
    await expectEventually(names, ['视频 一.mp4', 'x.mp4', 'b.mkv', 'clip.MOV'], 'the names');
    const titles = () => rows().locator('td.name').evaluateAll((tds) => tds.map((td) => td.title));
    await expectEventually(
      titles,
      [path.join(root, '视频 一.mp4'), path.join(root, 'folder/a/x.mp4'), path.join(root, 'folder/b.mkv'), path.join(root, 'clip.MOV')],
      'the full paths',
    );
    assertNoPageErrors(b);
  });

  it('a drop with no video in it says so and adds nothing', async () => {
    const { page } = b;
    const before = await rows().count();
    stack.drop([uri('notes.txt'), 'file:///nowhere/%zz.mp4']);
    await toastText(page, '拖入的内容中没有视频文件');
    await expectEventually(() => rows().count(), before, 'the rows');
  });

  it('a drop while another page is shown adds nothing to the list', async () => {
    const { page } = b;
    await rows().locator('td.name', { hasText: 'clip.MOV' }).waitFor();
    // The row of clip.MOV is gone once removed, so a drop taken by a hidden page would show.
    await rows().filter({ hasText: 'clip.MOV' }).getByRole('button', { name: '移除' }).click();
    const before = await expectEventually(names, (n) => !n.includes('clip.MOV'), 'the list without clip.MOV');
    const drops = collectEvents(stack.base, await page.evaluate(() => window.__velmora.token), 'shell:files-dropped');
    await drops.ready;
    try {
      await nav('设置', /\/settings$/);
      stack.drop([uri('clip.MOV')]);
      await until(() => drops.frames.length === 1, 'the host to send the drop');
      // The page's event stream keeps the host's order, and the answer of a call made now comes
      // through it: once that answer shows, the drop reached the page while this page was shown.
      await page.getByRole('button', { name: '选择目录' }).click();
      await page.getByText(stack.dirs.save, { exact: true }).waitFor();
    } finally {
      await drops.stop();
    }
    await nav('视频处理', /\/process$/);
    // Likewise a file dropped now shows only after every drop before it was handled.
    stack.drop([uri('marker.mp4')]);
    await rows().locator('td.name', { hasText: 'marker.mp4' }).waitFor();
    await expectEventually(names, [...before, 'marker.mp4'], 'the list: the later drop only');
    stack.drop([uri('clip.MOV')]);
    await rows().locator('td.name', { hasText: 'clip.MOV' }).waitFor();
  });
});
