'use strict';
// Failures of cloud endpoints are values: a kind and a user-facing message.
// The kind decides the envelope code in one place (envelopeCode).

const KINDS = Object.freeze({
  badRequest: 400,
  unauthorized: 401,
  forbidden: 403,
  notFound: 404,
  methodNotAllowed: 405,
  conflict: 409,
  tooLarge: 413,
  internal: 500,
  unavailable: 503,
});

function apiError(kind, msg) {
  if (!(kind in KINDS)) throw new Error(`unknown error kind ${kind}`);
  return { error: { kind, msg } };
}

function ok(data) {
  return { data: data === undefined ? null : data };
}

function envelopeCode(kind) {
  return KINDS[kind];
}

const UNAUTHORIZED_MSG = '未登录或登录已过期';

module.exports = { apiError, ok, envelopeCode, KINDS, UNAUTHORIZED_MSG };
