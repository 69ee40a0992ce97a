'use strict';
const { envelopeCode } = require('./errors');

function sendJSON(res, httpStatus, value, extraHeaders = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(httpStatus, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function envelope(code, msg, data = null) {
  return { code, msg, data };
}

// Turns a handler outcome ({data} or {error:{kind,msg}}) into the {code,msg,data} envelope.
function envelopeOf(outcome) {
  if (outcome.error) return envelope(envelopeCode(outcome.error.kind), outcome.error.msg, null);
  return envelope(200, 'success', outcome.data === undefined ? null : outcome.data);
}

function sendOutcome(res, outcome, httpStatus = 200) {
  sendJSON(res, httpStatus, envelopeOf(outcome));
}

module.exports = { sendJSON, envelope, envelopeOf, sendOutcome };
