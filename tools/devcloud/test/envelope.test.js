'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startDevCloud } = require('../testkit/start');

describe('the reply envelope on bad input', () => {
  let cloud;
  let token;
  before(async () => {
    cloud = await startDevCloud();
    token = await cloud.login();
  });
  after(() => cloud.stop());

  it('answers every bad request with HTTP 200, a failure code and a clear msg', async () => {
    const T = () => token;
    const cases = [
      { name: 'bad JSON', method: 'POST', path: '/api/client/trace', raw: '{"url": ', token: T, code: 400, msg: /JSON/ },
      { name: 'JSON array', method: 'POST', path: '/api/client/auth/login', raw: '[1,2]', code: 400, msg: /JSON 对象/ },
      { name: 'JSON string', method: 'POST', path: '/api/client/auth/login', raw: '"x"', code: 400, msg: /JSON 对象/ },
      { name: 'login without password', method: 'POST', path: '/api/client/auth/login', body: { username: 'demo' }, code: 400, msg: /password/ },
      { name: 'login with a number as name', method: 'POST', path: '/api/client/auth/login', body: { username: 5, password: 'x' }, code: 400, msg: /username/ },
      { name: 'wrong password', method: 'POST', path: '/api/client/auth/login', body: { username: 'demo', password: 'nope' }, code: 400, msg: /用户名或密码错误/ },
      { name: 'register with a bad phone', method: 'POST', path: '/api/client/auth/register', body: { username: 'newbie', password: 'abc12345', phone: '12000000000' }, code: 400, msg: /手机号/ },
      { name: 'register a taken name', method: 'POST', path: '/api/client/auth/register', body: { username: 'demo', password: 'abc12345', phone: '13912345678' }, code: 409, msg: /已存在/ },
      { name: 'trace without url', method: 'POST', path: '/api/client/trace', body: {}, token: T, code: 400, msg: /url/ },
      { name: 'trace of a foreign link', method: 'POST', path: '/api/client/trace', body: { url: 'https://example.com/video/123' }, token: T, code: 400, msg: /分享链接/ },
      { name: 'trace of plain text', method: 'POST', path: '/api/client/trace', body: { url: '随便一段文字' }, token: T, code: 400, msg: /分享链接/ },
      { name: 'paging with letters', method: 'GET', path: '/api/client/trace/records?page=abc', token: T, code: 400, msg: /page/ },
      { name: 'unknown order', method: 'GET', path: '/api/client/hostingpay/status?order_no=DC1', token: T, code: 404, msg: /订单不存在/ },
      { name: 'unknown order type', method: 'POST', path: '/api/client/hostingpay/create', body: { order_type: 'gift' }, token: T, code: 400, msg: /order_type/ },
      { name: 'plan out of range', method: 'POST', path: '/api/client/hostingpay/create', body: { order_type: 'plan', plan_index: 2, days: 1 }, token: T, code: 400, msg: /套餐/ },
      { name: 'short new password', method: 'PUT', path: '/api/client/user/password', body: { old_password: 'demo123456', new_password: '12345' }, token: T, code: 400, msg: /至少 6 位/ },
      { name: 'unknown endpoint', method: 'GET', path: '/api/client/nothing', code: 404, msg: /接口不存在/ },
      { name: 'wrong method', method: 'GET', path: '/api/client/trace', token: T, code: 405, msg: /GET/ },
      { name: 'no token', method: 'GET', path: '/api/client/user/info', code: 401, msg: /登录/ },
      { name: 'unknown token', method: 'GET', path: '/api/client/user/info', token: () => 'f'.repeat(48), code: 401, msg: /登录/ },
      { name: 'lower-case bearer', method: 'GET', path: '/api/client/user/info', headers: () => ({ Authorization: `bearer ${token}` }), code: 401, msg: /登录/ },
      { name: 'body over 1 MiB', method: 'POST', path: '/api/client/trace', raw: `{"url":"${'x'.repeat(1100000)}"}`, token: T, code: 413, msg: /过大/ },
    ];
    for (const c of cases) {
      const r = await cloud.call(c.method, c.path, {
        body: c.body, raw: c.raw, token: c.token && c.token(), headers: c.headers && c.headers(),
      });
      assert.equal(r.status, 200, c.name);
      assert.ok(r.json, `${c.name}: reply is JSON`);
      assert.deepEqual(Object.keys(r.json).sort(), ['code', 'data', 'msg'], c.name);
      assert.equal(r.json.code, c.code, `${c.name}: ${r.text.slice(0, 200)}`);
      assert.match(r.json.msg, c.msg, c.name);
      assert.equal(r.json.data, null, c.name);
    }
    // Still serving, and the token still works.
    const info = await cloud.call('GET', '/api/client/user/info', { token });
    assert.equal(info.json.code, 200);
  });

  it('forces the next replies of an endpoint, then answers normally again', async () => {
    await cloud.admin('POST', 'force', { path: '/api/client/version', count: 2, code: 500, msg: '服务维护中' });
    const codes = [];
    for (let i = 0; i < 3; i++) codes.push((await cloud.call('GET', '/api/client/version')).json);
    assert.deepEqual(codes.map((j) => j.code), [500, 500, 200]);
    assert.equal(codes[0].msg, '服务维护中');

    await cloud.admin('POST', 'force', { path: '/api/client/user/info', code: 401 });
    assert.equal((await cloud.call('GET', '/api/client/user/info', { token })).json.code, 401);
    assert.equal((await cloud.call('GET', '/api/client/user/info', { token })).json.code, 200);

    const bad = await cloud.call('POST', '/__admin/force', { body: { path: 'api/x', code: 500 } });
    assert.equal(bad.json.code, 400);
  });
});
