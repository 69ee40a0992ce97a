'use strict';
// The cloud endpoints: method, path, whether a sign-in is needed, whether a JSON body is read.
const auth = require('./auth');
const { trace } = require('./trace');
const records = require('./records');
const config = require('./config');
const pay = require('./pay');

const ENDPOINTS = [
  { method: 'POST', path: '/api/client/auth/login', auth: false, body: true, handler: auth.login },
  { method: 'POST', path: '/api/client/auth/register', auth: false, body: true, handler: auth.register },
  { method: 'POST', path: '/api/client/auth/logout', auth: true, body: true, handler: auth.logout },
  { method: 'GET', path: '/api/client/user/info', auth: true, handler: auth.userInfo },
  { method: 'PUT', path: '/api/client/user/password', auth: true, body: true, handler: auth.changePassword },
  { method: 'POST', path: '/api/client/trace', auth: true, body: true, handler: trace },
  { method: 'GET', path: '/api/client/trace/records', auth: true, handler: records.traceRecords },
  { method: 'GET', path: '/api/client/point/records', auth: true, handler: records.pointRecords },
  { method: 'GET', path: '/api/client/config/exe-banner', auth: true, handler: config.exeBanner },
  { method: 'GET', path: '/api/client/config/ffmpeg-runtime', auth: true, handler: config.ffmpegRuntime },
  { method: 'GET', path: '/api/client/pay/config', auth: true, handler: config.payConfig },
  { method: 'POST', path: '/api/client/hostingpay/create', auth: true, body: true, handler: pay.createOrder },
  { method: 'GET', path: '/api/client/hostingpay/status', auth: true, handler: pay.orderStatus },
  { method: 'GET', path: '/api/client/version', auth: false, handler: config.version },
];

// → { endpoint } | { kind: 'notFound' } | { kind: 'methodNotAllowed' }
function lookup(method, pathname) {
  const p = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  const same = ENDPOINTS.filter((e) => e.path === p);
  if (same.length === 0) return { kind: 'notFound' };
  const m = method === 'HEAD' ? 'GET' : method;
  const e = same.find((x) => x.method === m);
  return e ? { endpoint: e } : { kind: 'methodNotAllowed' };
}

module.exports = { ENDPOINTS, lookup };
