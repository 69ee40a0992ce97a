'use strict';
// Accounts, sign-in tokens and the points ledger. All changes to a balance happen in one
// synchronous call, so concurrent requests can never spend the same points twice.
const crypto = require('node:crypto');
const { isoTime, localDay } = require('./clock');

function createAccounts(now = () => Date.now()) {
  const users = new Map(); // id → user
  const byName = new Map(); // username → id
  const tokens = new Map(); // token → user id
  const pointRecords = []; // newest last
  let nextUserId = 10001;
  let nextPointRecordId = 1;

  function planActive(u, t = now()) {
    return u.daily_points_quota > 0 && (!u.daily_points_expire_at || Date.parse(u.daily_points_expire_at) > t);
  }

  // Daily plan credits: the quota once per local day while the plan is active, else nothing.
  function refreshDaily(u) {
    const t = now();
    if (!planActive(u, t)) {
      u.daily_points = 0;
      return;
    }
    const today = localDay(t);
    if (u.daily_refill_day !== today) {
      u.daily_points = u.daily_points_quota;
      u.daily_refill_day = today;
    }
  }

  function total(u) {
    return u.points + u.daily_points;
  }

  function publicUser(u) {
    refreshDaily(u);
    return {
      id: u.id,
      username: u.username,
      phone: u.phone,
      points: u.points,
      total_points: total(u),
      daily_points: u.daily_points,
      daily_points_quota: u.daily_points_quota,
      daily_points_expire_at: u.daily_points_expire_at,
      created_at: u.created_at,
    };
  }

  function addPointRecord(u, change, reason) {
    const rec = {
      id: nextPointRecordId++,
      user_id: u.id,
      change_amount: change,
      reason,
      balance_after: total(u),
      created_at: isoTime(now()),
    };
    pointRecords.push(rec);
    return rec;
  }

  function create({ username, passwordHash, phone = '', promoCode = '', points = 0 }) {
    if (byName.has(username)) return null;
    const u = {
      id: nextUserId++,
      username,
      passwordHash,
      phone,
      promo_code: promoCode,
      points: 0,
      daily_points: 0,
      daily_points_quota: 0,
      daily_points_expire_at: '',
      daily_refill_day: '',
      created_at: isoTime(now()),
    };
    users.set(u.id, u);
    byName.set(username, u.id);
    if (points > 0) {
      u.points = points;
      addPointRecord(u, points, '注册赠送');
    }
    return u;
  }

  function byUsername(name) {
    const id = byName.get(name);
    return id === undefined ? null : users.get(id);
  }

  function issueToken(u) {
    const token = crypto.randomBytes(24).toString('hex');
    tokens.set(token, u.id);
    return token;
  }

  // "Bearer <token>" exactly → the user, else null.
  function userForAuthorization(header) {
    if (typeof header !== 'string' || !header.startsWith('Bearer ')) return null;
    const id = tokens.get(header.slice(7));
    return id === undefined ? null : users.get(id) || null;
  }

  function revokeToken(header) {
    if (typeof header === 'string' && header.startsWith('Bearer ')) tokens.delete(header.slice(7));
  }

  // Spends daily credits first, then permanent points.
  // → { ok: true, remaining, record } or { ok: false, available }
  function charge(u, cost, reason) {
    refreshDaily(u);
    if (total(u) < cost) return { ok: false, available: total(u) };
    const fromDaily = Math.min(u.daily_points, cost);
    u.daily_points -= fromDaily;
    u.points -= cost - fromDaily;
    const record = cost > 0 ? addPointRecord(u, -cost, reason) : null;
    return { ok: true, remaining: total(u), record };
  }

  function credit(u, amount, reason) {
    refreshDaily(u);
    u.points += amount;
    return addPointRecord(u, amount, reason);
  }

  function startPlan(u, pointsPerDay, periods, reason) {
    const t = now();
    u.daily_points_quota = pointsPerDay;
    u.daily_points_expire_at = isoTime(t + periods * 30 * 24 * 3600 * 1000);
    u.daily_points = pointsPerDay;
    u.daily_refill_day = localDay(t);
    return addPointRecord(u, pointsPerDay, reason);
  }

  // Admin adjustment: any of points, daily_points, daily_points_quota, daily_points_expire_at.
  function adjust(u, fields) {
    refreshDaily(u);
    const before = total(u);
    if (fields.daily_points_quota !== undefined) u.daily_points_quota = fields.daily_points_quota;
    if (fields.daily_points_expire_at !== undefined) u.daily_points_expire_at = fields.daily_points_expire_at;
    if (fields.daily_points_quota !== undefined || fields.daily_points_expire_at !== undefined) {
      u.daily_refill_day = '';
      refreshDaily(u);
    }
    if (fields.points !== undefined) u.points = fields.points;
    if (fields.daily_points !== undefined) u.daily_points = planActive(u) ? fields.daily_points : 0;
    const change = total(u) - before;
    if (change !== 0) addPointRecord(u, change, '管理员调整');
  }

  function pointRecordsOf(u) {
    return pointRecords.filter((r) => r.user_id === u.id).reverse();
  }

  return {
    create, byUsername, byId: (id) => users.get(id) || null, issueToken, userForAuthorization, revokeToken, publicUser, planActive,
    charge, credit, startPlan, adjust, pointRecordsOf,
    summary: () => [...users.values()].map(publicUser),
  };
}

module.exports = { createAccounts };
