'use strict';
// Share texts as people paste them: words, emoji and the copy hint around the link. The trace
// goes out with the text as pasted; the post id the cloud left out is worked out from the
// address alone, on the home page, the batch page and the history page alike.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { downloadPagesSuite } = require('../lib/suite');
const { DEMO_ID, RUN_MS, openBatch, startBatch, waitSettled } = require('../lib/batchPage');
const { signIn, requestMark, requestsSince, assertNoPageErrors } = require('../lib/ui');
const { until } = require('../lib/wait');

// demoBig03's answer carries no post id; its local short link redirects to a page that holds it.
const BIG_ID = '7301000000000000003';

describe('share texts with words around the link', () => {
  const s = downloadPagesSuite();

  /** The way people receive it: the link between Chinese words, emoji and full-width punctuation. */
  const shareText = (n) => `${n} 复制打开抖音，看看【大文件的作品】😀（需补全作品 ID）：${s.stack.cloud.base}/v.douyin.com/demoBig03/ 复制此链接，打开Douyin搜索，直接观看视频！`;

  /** Names files by post id alone, so a file name shows which id the page found. */
  const nameByPostId = (page) =>
    page.evaluate((id) => {
      localStorage.setItem(`filename_config_${id}`, JSON.stringify({ order: ['aweme_id', 'original', 'nickname', 'resolution', 'aspect', 'title'], enabled: ['aweme_id'] }));
    }, DEMO_ID);

  const tracedTexts = async (since) => (await requestsSince(s.stack.cloud, since, '/api/client/trace')).filter((r) => r.method === 'POST').map((r) => r.body.url);

  it('home: the ID chip appears and the trace carries the text as pasted', async () => {
    const { page } = s.b;
    await signIn(page, s.stack);
    const text = shareText(1);
    const mark = await requestMark(s.stack.cloud);
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(text);
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await page.locator('.status.success').waitFor();
    await page.locator('.result .chip', { hasText: `ID: ${BIG_ID}` }).waitFor();
    assert.deepEqual(await tracedTexts(mark), [text]);
    assertNoPageErrors(s.b);
  });

  it('batch: each line is traced as pasted and its row shows the post id', async () => {
    const { page } = s.b;
    await openBatch(page, s.stack, 2);
    await nameByPostId(page);
    const lines = [shareText(1), `${shareText(2)}🔥`];
    const mark = await requestMark(s.stack.cloud);
    await startBatch(page, lines.join('\n'));
    await waitSettled(page, 2);
    const ids = await page.locator('table.tasks tbody tr').evaluateAll((rows) => rows.map((r) => r.querySelectorAll('td')[2].textContent.trim()));
    assert.deepEqual(ids, [BIG_ID, BIG_ID]);
    assert.deepEqual((await tracedTexts(mark)).sort(), [...lines].sort());
    assertNoPageErrors(s.b);
  });

  it('history: a record whose link is a share text downloads under the post id found from its address', async () => {
    // A working address for the record (any sample will do); the record itself tells nothing of the post.
    const token = await s.stack.cloud.login();
    const traced = await s.stack.cloud.call('POST', '/api/client/trace', { token, body: { url: 'https://v.douyin.com/demoHD01/' } });
    assert.equal(traced.json.code, 200, traced.text);
    await s.stack.cloud.admin('POST', 'trace-records', {
      records: [{ title: '分享文本记录', source_url: shareText(3), source_download_url: traced.json.data.source.download_url, deduct_points: 10, video_info: '{}' }],
    });
    const { page } = s.b;
    await signIn(page, s.stack);
    await nameByPostId(page);
    await page.locator('.sidebar .nav-item', { hasText: '溯源记录' }).click();
    await page.waitForURL(/\/traces$/);
    const row = page.locator('.traces tbody tr', { hasText: '分享文本记录' });
    await row.getByRole('button', { name: '重新下载' }).click();
    const saved = path.join(s.stack.dirs.save, `${BIG_ID}.mp4`);
    await until(() => fs.existsSync(saved), `${saved}; folder: ${fs.readdirSync(s.stack.dirs.save)}`, RUN_MS);
    assertNoPageErrors(s.b);
  });
});
