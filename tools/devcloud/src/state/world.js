'use strict';
// All in-memory state of one run, seeded at start and made afresh by an admin reset.
const { createAccounts } = require('./accounts');
const { createTraceLog } = require('./traces');
const { createOrders } = require('./orders');
const { hashPassword } = require('./passwords');

const PLAN_USER = 'planuser';

function payConfig() {
  return {
    pay_points_config: { points_per_yuan: 10, min_yuan: 1, max_yuan: 1000, quick_options: [10, 30, 50, 100, 200] },
    pay_plan_options: [
      { points_per_day: 100, price_fen_per30: 9900 },
      { points_per_day: 300, price_fen_per30: 19900 },
    ],
    pay_service_cs: {
      qrcode_image: '/uploads/cs-qrcode.png',
      description: '客服在线时间：工作日 9:00-18:00\n扫码添加客服微信，备注“开发云”',
    },
  };
}

function defaultSettings(options, base) {
  return {
    traceCost: options.traceCost,
    payDelayMs: options.payDelayMs,
    urlTtlSeconds: options.urlTtlSeconds,
    announcement: {
      id: 1,
      title: '开发云公告',
      content: '这是本机的开发用云服务，数据只保存在内存中，重启即清空。\n'
        + '可以粘贴下面的演示分享链接来溯源：\n'
        + `竖屏 1080P：${base}/v.douyin.com/demoHD01/\n`
        + `横屏 720P（需补全宽高与大小）：https://www.douyin.com/video/7301000000000000002\n`
        + `大文件（需补全作品 ID）：${base}/v.douyin.com/demoBig03/\n`
        + `横屏 540P（需补全清晰度与宽高比）：${base}/v.douyin.com/demoFast4/`,
    },
    banner: { content: '开发云演示：粘贴演示分享链接即可溯源，每次溯源扣 ' + options.traceCost + ' 积分', url: '/recharge' },
    version: { version: '2.2.5', download_url: '', force_update: false, notes: '当前已是最新版本' },
    runtimeVersion: '',
    runtimeConfigOverride: null,
    runtimeReplace: null, // name → { path, sha256, size, key } of a text standing in for it
    payConfig: payConfig(),
  };
}

async function createWorld(options, base, now = () => Date.now()) {
  const accounts = createAccounts(now);
  const traces = createTraceLog(now);
  const orders = createOrders({
    now,
    onPaid(o) {
      const u = accounts.byId(o.user_id);
      if (!u) return;
      if (o.order_type === 'points') accounts.credit(u, o.points, `积分充值（订单 ${o.order_no}）`);
      else accounts.startPlan(u, o.points_per_day, o.days, `购买包月套餐：每日 ${o.points_per_day} 积分 × ${o.days * 30} 天`);
    },
  });
  accounts.create({
    username: options.demoUser,
    passwordHash: await hashPassword(options.demoPassword),
    phone: '13800138000',
    points: 500,
  });
  if (options.demoUser !== PLAN_USER) {
    const planUser = accounts.create({
      username: PLAN_USER,
      passwordHash: await hashPassword(options.demoPassword),
      phone: '13900139000',
      points: 50,
    });
    accounts.startPlan(planUser, 100, 1, '购买包月套餐：每日 100 积分 × 30 天');
  }

  return {
    accounts,
    traces,
    orders,
    settings: defaultSettings(options, base),
    close() {
      orders.stopAll();
    },
  };
}

module.exports = { createWorld, PLAN_USER };
