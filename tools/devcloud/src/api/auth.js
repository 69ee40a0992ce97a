'use strict';
const { apiError, ok } = require('../http/errors');
const { requiredString, optionalString } = require('./fields');
const { hashPassword, verifyPassword } = require('../state/passwords');

const PHONE_RE = /^1[3-9]\d{9}$/;
const REGISTER_BONUS = 100;

async function login({ body, world }) {
  const username = requiredString(body, 'username');
  if (username.msg) return apiError('badRequest', username.msg);
  const password = requiredString(body, 'password');
  if (password.msg) return apiError('badRequest', password.msg);
  const u = world.accounts.byUsername(username.value.trim());
  const good = await verifyPassword(password.value, u ? u.passwordHash : null);
  if (!u || !good) return apiError('badRequest', '用户名或密码错误');
  const token = world.accounts.issueToken(u);
  return ok({ token, user: world.accounts.publicUser(u), announcement: world.settings.announcement });
}

async function register({ body, world }) {
  const username = requiredString(body, 'username');
  if (username.msg) return apiError('badRequest', username.msg);
  const password = requiredString(body, 'password');
  if (password.msg) return apiError('badRequest', password.msg);
  const phone = requiredString(body, 'phone');
  if (phone.msg) return apiError('badRequest', phone.msg);
  const promo = optionalString(body, 'promo_code');
  if (promo.msg) return apiError('badRequest', promo.msg);
  const name = username.value.trim();
  if (name.length < 3 || name.length > 32) return apiError('badRequest', '用户名长度需为 3 到 32 位');
  if (password.value.length < 8 || !/[A-Za-z]/.test(password.value) || !/\d/.test(password.value)) {
    return apiError('badRequest', '密码至少 8 位，需同时包含字母和数字');
  }
  if (!PHONE_RE.test(phone.value.trim())) return apiError('badRequest', '手机号格式不正确');
  if (world.accounts.byUsername(name)) return apiError('conflict', '用户名已存在');
  const passwordHash = await hashPassword(password.value);
  // Checked again: another registration of the same name may have finished meanwhile.
  const u = world.accounts.create({
    username: name, passwordHash, phone: phone.value.trim(), promoCode: promo.value.trim(), points: REGISTER_BONUS,
  });
  if (!u) return apiError('conflict', '用户名已存在');
  return ok(null);
}

function logout({ req, world }) {
  world.accounts.revokeToken(req.headers.authorization);
  return ok(null);
}

function userInfo({ user, world }) {
  return ok(world.accounts.publicUser(user));
}

async function changePassword({ body, user }) {
  const oldPassword = requiredString(body, 'old_password');
  if (oldPassword.msg) return apiError('badRequest', oldPassword.msg);
  const newPassword = requiredString(body, 'new_password');
  if (newPassword.msg) return apiError('badRequest', newPassword.msg);
  if (newPassword.value.length < 6) return apiError('badRequest', '新密码至少 6 位');
  if (!(await verifyPassword(oldPassword.value, user.passwordHash))) return apiError('badRequest', '原密码错误');
  user.passwordHash = await hashPassword(newPassword.value);
  return ok(null);
}

module.exports = { login, register, logout, userInfo, changePassword };
