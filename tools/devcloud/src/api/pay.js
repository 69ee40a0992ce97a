'use strict';
const { apiError, ok } = require('../http/errors');
const { planOrder } = require('../state/orders');

function createOrder({ body, user, world, env }) {
  const plan = planOrder(body, world.settings.payConfig);
  if (plan.error) return apiError('badRequest', plan.error);
  const o = world.orders.create(user.id, plan, world.settings.payDelayMs, env.baseURL());
  return ok({ order_no: o.order_no, qr_code: o.qr_code, amount_fen: o.amount_fen });
}

function orderStatus({ url, user, world }) {
  const orderNo = url.searchParams.get('order_no');
  if (!orderNo) return apiError('badRequest', '缺少参数：order_no');
  const o = world.orders.get(orderNo);
  if (!o || o.user_id !== user.id) return apiError('notFound', '订单不存在');
  return ok({ order_no: o.order_no, status: o.status, amount_fen: o.amount_fen });
}

module.exports = { createOrder, orderStatus };
