'use strict';
const { apiError, ok } = require('../http/errors');
const { pageParam } = require('./fields');
const { pageOf } = require('../state/traces');

function paging(url) {
  const page = pageParam(url.searchParams, 'page', 1, 1e9);
  if (page.msg) return page;
  const size = pageParam(url.searchParams, 'page_size', 20, 100);
  if (size.msg) return size;
  return { value: { page: page.value, pageSize: size.value } };
}

function traceRecords({ url, user, world }) {
  const p = paging(url);
  if (p.msg) return apiError('badRequest', p.msg);
  return ok(pageOf(world.traces.of(user.id), p.value.page, p.value.pageSize));
}

function pointRecords({ url, user, world }) {
  const p = paging(url);
  if (p.msg) return apiError('badRequest', p.msg);
  return ok(pageOf(world.accounts.pointRecordsOf(user), p.value.page, p.value.pageSize));
}

module.exports = { traceRecords, pointRecords };
