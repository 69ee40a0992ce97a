'use strict';
// /api/: the cloud endpoints with the {code, msg, data} envelope. Every failure, including
// a bad body or an unknown path, is answered with HTTP 200 and a failure code.
const { lookup } = require('../api/table');
const { decodeJSONObject } = require('../http/body');
const { apiError, UNAUTHORIZED_MSG } = require('../http/errors');
const { sendOutcome } = require('../http/reply');

async function handleAPI(ctx) {
  const { req, res, url, rawBody } = ctx;
  const found = lookup(req.method, url.pathname);
  if (found.kind === 'notFound') return sendOutcome(res, apiError('notFound', `接口不存在：${req.method} ${url.pathname}`));
  if (found.kind === 'methodNotAllowed') return sendOutcome(res, apiError('methodNotAllowed', `接口不支持 ${req.method} 方法：${url.pathname}`));
  const endpoint = found.endpoint;
  if (rawBody.tooLarge) return sendOutcome(res, apiError('tooLarge', '请求体过大'));
  let user = null;
  if (endpoint.auth) {
    user = ctx.world().accounts.userForAuthorization(req.headers.authorization);
    if (!user) return sendOutcome(res, apiError('unauthorized', UNAUTHORIZED_MSG));
  }
  let body = {};
  if (endpoint.body) {
    const decoded = decodeJSONObject(rawBody.raw);
    if (!decoded.ok) return sendOutcome(res, apiError('badRequest', decoded.msg));
    body = decoded.value;
  }
  const outcome = await endpoint.handler({ req, url, body, user, world: ctx.world(), env: ctx.env });
  return sendOutcome(res, outcome);
}

module.exports = { handleAPI };
