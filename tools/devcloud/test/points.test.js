'use strict';
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startDevCloud } = require('../testkit/start');

describe('points accounting', () => {
  let cloud;
  before(async () => {
    cloud = await startDevCloud();
  });
  after(() => cloud.stop());
  beforeEach(() => cloud.admin('POST', 'reset'));

  it('lets exactly as many concurrent traces through as the points pay for', async () => {
    await cloud.admin('POST', 'trace-cost', { points: 10 });
    await cloud.admin('POST', 'points', { username: 'demo', points: 100 });
    const token = await cloud.login();
    const links = ['https://v.douyin.com/demoHD01/', 'https://www.douyin.com/video/7301000000000000002',
      'https://v.douyin.com/demoBig03/', 'https://v.douyin.com/anyCode/'];
    const replies = await Promise.all(Array.from({ length: 20 }, (_, i) =>
      cloud.call('POST', '/api/client/trace', { token, body: { url: links[i % links.length] } })));

    const good = replies.filter((r) => r.json.code === 200).map((r) => r.json.data);
    const refused = replies.filter((r) => r.json.code !== 200).map((r) => r.json);
    assert.equal(good.length, 10);
    assert.equal(refused.length, 10);
    for (const r of refused) assert.match(r.msg, /积分不足/);
    assert.deepEqual(good.map((d) => d.remaining_points).sort((a, b) => a - b), [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
    for (const d of good) assert.equal(d.deduct_points, 10);

    const info = await cloud.call('GET', '/api/client/user/info', { token });
    assert.equal(info.json.data.total_points, 0);
    assert.equal(info.json.data.points, 0);

    const traces = await cloud.call('GET', '/api/client/trace/records?page=1&page_size=100', { token });
    assert.equal(traces.json.data.total, 10);
    for (const rec of traces.json.data.list) {
      assert.equal(rec.deduct_points, 10);
      assert.equal(typeof JSON.parse(rec.video_info), 'object');
    }
    const points = await cloud.call('GET', '/api/client/point/records?page=1&page_size=100', { token });
    const charges = points.json.data.list.filter((r) => r.reason === '视频溯源扣费');
    assert.equal(charges.length, 10);
    assert.deepEqual(charges.map((r) => r.balance_after), [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]); // newest first
    for (const r of charges) assert.equal(r.change_amount, -10);
  });

  it('spends the daily plan credits before permanent points', async () => {
    await cloud.admin('POST', 'trace-cost', { points: 30 });
    const later = new Date(Date.now() + 7 * 24 * 3600 * 1000).toISOString();
    await cloud.admin('POST', 'points', {
      username: 'demo', points: 40, daily_points_quota: 50, daily_points_expire_at: later,
    });
    const token = await cloud.login();
    const before = (await cloud.call('GET', '/api/client/user/info', { token })).json.data;
    assert.deepEqual([before.points, before.daily_points, before.total_points], [40, 50, 90]);
    const steps = [];
    for (let i = 0; i < 4; i++) {
      const r = await cloud.call('POST', '/api/client/trace', { token, body: { url: 'https://v.douyin.com/demoHD01/' } });
      const u = (await cloud.call('GET', '/api/client/user/info', { token })).json.data;
      steps.push([r.json.code, u.points, u.daily_points, u.total_points]);
    }
    assert.deepEqual(steps, [[200, 40, 20, 60], [200, 30, 0, 30], [200, 0, 0, 0], [400, 0, 0, 0]]);
  });

  it('credits a paid order once and never a closed one', async () => {
    const token = await cloud.login();
    const points = async () => (await cloud.call('GET', '/api/client/user/info', { token })).json.data.total_points;
    const start = await points();

    await cloud.admin('POST', 'pay/delay', { ms: 60000 });
    const closed = await cloud.call('POST', '/api/client/hostingpay/create', { token, body: { order_type: 'points', points: 200 } });
    assert.equal(closed.json.code, 200, closed.text);
    assert.equal(closed.json.data.amount_fen, 2000);
    const closedNo = closed.json.data.order_no;
    await cloud.admin('POST', 'pay', { order_no: closedNo, status: 'closed' });
    const closedStatus = await cloud.call('GET', `/api/client/hostingpay/status?order_no=${closedNo}`, { token });
    assert.equal(closedStatus.json.data.status, 'closed');
    // A closed order cannot be paid afterwards.
    const late = await cloud.call('POST', '/__admin/pay', { body: { order_no: closedNo, status: 'paid' } });
    assert.equal(late.json.code, 409);
    assert.equal(await points(), start);

    await cloud.admin('POST', 'pay/delay', { ms: 0 });
    const paid = await cloud.call('POST', '/api/client/hostingpay/create', { token, body: { order_type: 'points', points: 300 } });
    const paidNo = paid.json.data.order_no;
    let status = 'pending';
    while (status === 'pending') {
      status = (await cloud.call('GET', `/api/client/hostingpay/status?order_no=${paidNo}`, { token })).json.data.status;
    }
    assert.equal(status, 'paid');
    assert.equal(await points(), start + 300);
    const again = await cloud.call('POST', '/__admin/pay', { body: { order_no: paidNo, status: 'paid' } });
    assert.equal(again.json.code, 409);
    assert.equal(await points(), start + 300);

    const plan = await cloud.call('POST', '/api/client/hostingpay/create', { token, body: { order_type: 'plan', plan_index: 1, days: 3 } });
    assert.equal(plan.json.data.amount_fen, 19900 * 3);
  });
});
