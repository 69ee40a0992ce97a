'use strict';
// What the window's browser gives away, and to whom: the window cookie and the cloud, content from
// other origins on 127.0.0.1 (which the browser's 127.0.0.1 cookies would reach, since cookies
// ignore ports), framing by a foreign page, and requests to any host but the app's own.
const { after, before, beforeEach, afterEach, describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { startStack } = require('../lib/stack');
const { openBrowser } = require('../lib/browser');
const { screenshot } = require('../lib/artifacts');
const { startOutsider } = require('../lib/outsider');
const { budget } = require('../lib/budget');
const { until, expectEventually } = require('../lib/wait');
const { signIn, requestMark, requestsSince, freshCloud, assertNoPageErrors } = require('../lib/ui');

// What a load put into the page may take to succeed or fail before it counts as a hang.
const SETTLE_MS = budget(15000);
// Requests come and go without a single event to wait on: this long without one counts as quiet.
const QUIET_MS = budget(1000);

/**
 * Every `securitypolicyviolation` event of every document the page opens. A load the policy
 * stopped need not reach the network at all, so these events are the surest sign of the attempt.
 */
async function watchViolations(page) {
  const seen = [];
  await page.exposeBinding('__e2eViolation', (source, v) => seen.push({ ...v, frame: source.frame.url() }));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__e2eViolation({ directive: e.effectiveDirective, blocked: e.blockedURI, document: e.documentURI }),
    );
  });
  return seen;
}

const cspConsoleLines = (b) => b.consoleLines.filter((l) => /Content Security Policy/i.test(l));

describe('page security', () => {
  let stack;
  let outsider;
  let b;
  let violations;
  const shareText = (code) => `7.12 复制打开抖音，看看【演示作品】 ${stack.cloud.base}/v.douyin.com/${code}/ 复制此链接`;

  before(async () => {
    stack = await startStack({ shell: (_cloud, dirs) => ({ pickDirectory: dirs.save }) });
    outsider = await startOutsider({
      // Inline handlers count the frames that finished, whatever they ended up showing.
      '/frame.html': () => `<!doctype html><html><head><title>foreign</title></head><body>
<iframe id="root" src="${stack.base}/" onload="window.settled = (window.settled || 0) + 1"></iframe>
<iframe id="home" src="${stack.base}/home" onload="window.settled = (window.settled || 0) + 1"></iframe>
</body></html>`,
    });
  });
  after(async () => {
    await outsider?.stop();
    await stack?.stop();
  });
  beforeEach(async () => {
    await freshCloud(stack.cloud);
    outsider.reset();
    b = await openBrowser(stack);
    violations = await watchViolations(b.page);
  });
  afterEach(async (t) => {
    if (b) {
      if (t.passed === false) await screenshot(b.page, 'failed-' + t.name.replace(/\W+/g, '-').slice(0, 60)).catch(() => {});
      await b.close();
    }
  });

  async function trace(page, code) {
    await page.getByPlaceholder('粘贴抖音视频分享地址…').fill(shareText(code));
    await page.getByRole('button', { name: '溯源', exact: true }).click();
    await page.locator('.status.success').waitFor();
  }

  describe('the window cookie', () => {
    it('what the proxy forwards to the cloud (/api/, /uploads/) carries no Cookie and never the window secret', async () => {
      const { page } = b;
      // What the browser sent to the local service, to show the proxy had a cookie to hold back.
      const sent = [];
      page.on('request', (r) => {
        const u = new URL(r.url());
        if (u.origin === stack.base && /^\/(api|uploads)\//.test(u.pathname)) {
          sent.push(r.allHeaders().then((h) => ({ path: u.pathname, cookie: h.cookie ?? '' })));
        }
      });
      const mark = await requestMark(stack.cloud);

      await signIn(page, stack);
      await trace(page, 'demoHD01');
      await page.locator('.result .cover img').waitFor();
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
      const statuses = await page.evaluate(async () => {
        const info = await fetch('/api/client/user/info', { credentials: 'include' });
        const qr = await fetch('/uploads/cs-qrcode.png', { credentials: 'include', method: 'GET' });
        return [info.status, qr.status];
      });
      assert.deepEqual(statuses, [200, 200]);

      const carried = await Promise.all(sent);
      for (const prefix of ['/api/', '/uploads/']) {
        assert.ok(
          carried.some((s) => s.path.startsWith(prefix) && s.cookie.includes(`velmora_window=${stack.secret}`)),
          `the browser sent the window cookie with a ${prefix} request: ${JSON.stringify(carried)}`,
        );
      }

      const received = await requestsSince(stack.cloud, mark);
      const paths = received.map((r) => r.path);
      for (const p of ['/api/client/auth/login', '/api/client/trace', '/api/client/user/info', '/uploads/cs-qrcode.png']) {
        assert.ok(paths.includes(p), `the cloud received ${p}: ${paths.join(' ')}`);
      }
      assert.ok(paths.some((p) => p.startsWith('/uploads/covers/')), `the cover went through the proxy: ${paths.join(' ')}`);
      const withCookie = received.filter((r) => Object.keys(r.headers || {}).some((k) => k.toLowerCase() === 'cookie'));
      assert.deepEqual(
        withCookie.map((r) => `${r.method} ${r.path}: ${r.headers.cookie}`),
        [],
        'requests that reached the cloud with a Cookie header',
      );
      const withSecret = received.filter((r) => Object.values(r.headers || {}).some((v) => String(v).includes(stack.secret)));
      assert.deepEqual(withSecret.map((r) => `${r.method} ${r.path}`), [], 'requests that carried the window secret under any name');
    });
  });

  describe('another port on 127.0.0.1', () => {
    it('a trace answer whose cover and avatar point there: refused by the policy, never requested', async () => {
      const { page } = b;
      await signIn(page, stack);
      const cover = `${outsider.base}/cover.png`;
      const avatar = `${outsider.base}/avatar.png`;
      // The cloud stand-in only hands out its own /uploads/ pictures, so its answer is changed on
      // the way to the page; everything after that is the page's own doing.
      let author = null;
      await page.route('**/api/client/trace', async (route) => {
        if (route.request().method() !== 'POST') return route.fallback();
        const response = await route.fetch();
        const body = await response.json();
        author = body.data?.meta?.author_nickname ?? '';
        body.data.meta.cover = cover;
        body.data.meta.author_avatar = avatar;
        await route.fulfill({ response, json: body });
      });
      await trace(page, 'demoHD01');
      assert.ok(author, 'a sample with an author, so the avatar shows');

      const refused = (url) => violations.some((v) => v.blocked === url && v.directive === 'img-src');
      await until(() => (refused(cover) && refused(avatar)) || outsider.requests.length, 'the pictures refused, or requested');
      // An image is complete once its load failed or succeeded; a request it made has arrived by then.
      await page.waitForFunction(
        (prefix) => [...document.images].filter((i) => i.src.startsWith(prefix)).every((i) => i.complete),
        outsider.base,
      );
      assert.deepEqual(outsider.requests, [], 'requests that reached the other port');
      assert.ok(refused(cover) && refused(avatar), `img-src violations for both: ${JSON.stringify(violations)}`);
      await page.locator('.result .title').waitFor();
      assertNoPageErrors(b);
    });

    it('an image, fetch, script, stylesheet, video and font put into the page: all refused, none requested', async () => {
      const { page } = b;
      await signIn(page, stack);
      const other = outsider.base;
      const outcomes = await page.evaluate(async ({ base, limit }) => {
        // Each settles on its element's own error or load; the time limit only keeps a hang bounded.
        const settle = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r(`no outcome within ${limit} ms`), limit))]);
        const element = (tag, attrs, parent = document.body) =>
          settle(
            new Promise((resolve) => {
              const el = document.createElement(tag);
              el.addEventListener('load', () => resolve('loaded'));
              el.addEventListener('loadeddata', () => resolve('loaded'));
              el.addEventListener('error', () => resolve('refused'));
              Object.assign(el, attrs);
              parent.append(el);
            }),
          );
        return {
          img: await element('img', { src: base + '/x.png' }),
          fetch: await settle(fetch(base + '/data.json').then(() => 'loaded', () => 'refused')),
          script: await element('script', { src: base + '/s.js' }),
          stylesheet: await element('link', { rel: 'stylesheet', href: base + '/s.css' }, document.head),
          video: await element('video', { src: base + '/v.mp4', preload: 'auto', muted: true }),
          font: await settle(new FontFace('e2e-outside', `url(${base}/f.woff2)`).load().then(() => 'loaded', () => 'refused')),
          scriptRan: window.__outsiderScriptRan === true,
        };
      }, { base: other, limit: SETTLE_MS });
      // Every element has settled, so whatever it requested has arrived.
      assert.deepEqual(outsider.requests, [], 'requests that reached the other port');
      assert.deepEqual(outcomes, {
        img: 'refused',
        fetch: 'refused',
        script: 'refused',
        stylesheet: 'refused',
        video: 'refused',
        font: 'refused',
        scriptRan: false,
      });
      const expected = [
        ['img-src', '/x.png'],
        ['connect-src', '/data.json'],
        ['script-src-elem', '/s.js'],
        ['style-src-elem', '/s.css'],
        ['media-src', '/v.mp4'],
        ['font-src', '/f.woff2'],
      ];
      for (const [directive, path] of expected) {
        await until(() => violations.find((v) => v.directive === directive && v.blocked === other + path), `a ${directive} violation for ${path}`);
      }
    });
  });

  describe('framing', () => {
    it('a page on another port cannot show the app in a frame', async () => {
      const { page } = b;
      const answered = [];
      page.on('response', (r) => {
        if (r.frame() !== page.mainFrame() && r.url().startsWith(stack.base)) answered.push(`${r.status()} ${r.url()}`);
      });
      await page.goto(outsider.base + '/frame.html');
      await page.waitForFunction(() => window.settled === 2);

      // The app did answer the frames; it is the browser that refused to show them. Response
      // events reach the test on their own way, after the page went on.
      for (const p of ['/', '/home']) await expectEventually(() => [...answered], (a) => a.includes(`200 ${stack.base}${p}`), `the app's answer to ${p}`);
      const children = await expectEventually(() => page.frames().filter((f) => f !== page.mainFrame()), (f) => f.length === 2, 'the two frames');
      for (const f of children) {
        assert.ok(!f.url().startsWith(stack.base), `a frame still shows the app: ${f.url()}`);
        const inside = await f.evaluate(() => ({
          app: document.querySelector('#app') !== null,
          token: Boolean(window.__velmora && window.__velmora.token),
          scripts: [...document.scripts].map((s) => s.src).filter((s) => s.includes('/assets/')),
        }));
        assert.deepEqual(inside, { app: false, token: false, scripts: [] }, `frame ${f.url()}`);
      }
      // Chromium names only the framed origin in its message, so one message per frame.
      await until(
        () => b.consoleLines.filter((l) => l.includes(`'${stack.base}/'`) && l.includes("frame-ancestors 'none'")).length === 2,
        'a frame-ancestors refusal for each frame',
      );
      // The foreign page itself was served, so the frames above had somewhere to be.
      assert.deepEqual(outsider.requests.filter((r) => r.path === '/frame.html').length, 1);
    });
  });

  describe('other hosts', () => {
    it('loading, signing in, tracing and opening every page ask nothing of any other origin', async () => {
      const { page, context } = b;
      const urls = [];
      let lastRequest = Date.now();
      context.on('request', (r) => {
        urls.push(r.url());
        lastRequest = Date.now();
      });
      const quiet = () => until(() => Date.now() - lastRequest > QUIET_MS, `${QUIET_MS} ms without a new request`);

      await signIn(page, stack);
      await trace(page, 'demoHD01');
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
      const entries = page.locator('.sidebar .nav-item');
      const count = await expectEventually(() => entries.count(), (n) => n >= 8, 'the pages in the side bar');
      for (let i = 0; i < count; i++) {
        const href = await entries.nth(i).getAttribute('href');
        await entries.nth(i).click();
        await page.waitForURL((u) => u.pathname === href);
        await page.evaluate(() => document.fonts.ready.then(() => undefined));
        await page.waitForFunction(() => [...document.images].every((i) => i.complete));
        await quiet();
      }

      const pages = new Set(urls.map((u) => new URL(u).pathname));
      for (const p of ['/login', '/api/client/auth/login', '/api/client/trace']) assert.ok(pages.has(p), `the record holds ${p}`);
      const foreign = urls.filter((u) => {
        const parsed = new URL(u);
        return parsed.protocol !== 'data:' && parsed.protocol !== 'blob:' && parsed.origin !== stack.base;
      });
      assert.deepEqual([...new Set(foreign)], [], 'requests to other origins');
      // A load the policy stopped need not show up as a request; it does show up here.
      assert.deepEqual(violations, [], 'policy violations');
      assert.deepEqual(cspConsoleLines(b), [], 'policy messages in the console');
      assertNoPageErrors(b);
    });
  });
});
