'use strict';
// Hosted-payment orders. An order is "pending" until its timer settles it as "paid" (the
// points or plan are then credited once), or an admin closes or fails it.
const crypto = require('node:crypto');
const { isoTime } = require('./clock');

const FINAL = new Set(['paid', 'closed', 'failed']);

function createOrders({ now = () => Date.now(), onPaid }) {
  const orders = new Map();
  const timers = new Map();
  let seq = 1;

  function clearTimer(orderNo) {
    const t = timers.get(orderNo);
    if (t) {
      clearTimeout(t);
      timers.delete(orderNo);
    }
  }

  // → the order, or null when the order is unknown or already final.
  function settle(orderNo, status) {
    const o = orders.get(orderNo);
    if (!o || FINAL.has(o.status)) return null;
    clearTimer(orderNo);
    o.status = status;
    o.settled_at = isoTime(now());
    if (status === 'paid') onPaid(o);
    return o;
  }

  function create(userId, plan, delayMs, qrBase) {
    const orderNo = `DC${Date.now()}${String(seq++).padStart(4, '0')}${crypto.randomBytes(2).toString('hex')}`;
    const o = {
      order_no: orderNo,
      user_id: userId,
      status: 'pending',
      created_at: isoTime(now()),
      qr_code: `${qrBase}/pay/scan/${orderNo}`,
      ...plan,
    };
    orders.set(orderNo, o);
    const t = setTimeout(() => settle(orderNo, 'paid'), delayMs);
    t.unref();
    timers.set(orderNo, t);
    return o;
  }

  return {
    create,
    settle,
    get: (orderNo) => orders.get(orderNo) || null,
    list: () => [...orders.values()],
    stopAll() {
      for (const orderNo of [...timers.keys()]) clearTimer(orderNo);
    },
  };
}

// Pure: a create request and the payment configuration → the order's plan
// { order_type, points | plan_index+days+points_per_day, amount_fen } or { error }.
function planOrder(body, payConfig) {
  const cfg = payConfig.pay_points_config;
  if (body.order_type === 'points') {
    const points = body.points;
    if (!Number.isSafeInteger(points) || points <= 0) return { error: '充值积分必须是正整数' };
    if (points % cfg.points_per_yuan !== 0) return { error: `充值积分必须是 ${cfg.points_per_yuan} 的整数倍` };
    const yuan = points / cfg.points_per_yuan;
    if (cfg.min_yuan && yuan < cfg.min_yuan) return { error: `充值金额不能低于单次下限 ¥${cfg.min_yuan}` };
    if (cfg.max_yuan && yuan > cfg.max_yuan) return { error: `充值金额不能超出单次上限 ¥${cfg.max_yuan}` };
    return { order_type: 'points', points, amount_fen: yuan * 100 };
  }
  if (body.order_type === 'plan') {
    const plans = payConfig.pay_plan_options;
    const idx = body.plan_index;
    if (!Number.isSafeInteger(idx) || idx < 0 || idx >= plans.length) return { error: '套餐档位不存在' };
    const days = body.days;
    if (!Number.isSafeInteger(days) || days <= 0 || days > 36) return { error: '购买天数无效（1 到 36 个 30 天）' };
    const plan = plans[idx];
    return {
      order_type: 'plan', plan_index: idx, days, points_per_day: plan.points_per_day,
      amount_fen: plan.price_fen_per30 * days,
    };
  }
  return { error: '不支持的订单类型（order_type 应为 points 或 plan）' };
}

module.exports = { createOrders, planOrder };
