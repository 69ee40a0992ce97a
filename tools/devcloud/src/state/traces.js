'use strict';
const { isoTime } = require('./clock');

function createTraceLog(now = () => Date.now()) {
  const records = [];
  let nextId = 1;
  return {
    add(userId, fields) {
      const rec = { id: nextId++, user_id: userId, created_at: isoTime(now()), ...fields };
      records.push(rec);
      return rec;
    },
    of(userId) {
      return records.filter((r) => r.user_id === userId).reverse();
    },
  };
}

// Pure: one page of a newest-first list, without the owner column.
function pageOf(list, page, pageSize) {
  const start = (page - 1) * pageSize;
  return {
    list: list.slice(start, start + pageSize).map(({ user_id: _owner, ...rest }) => rest),
    total: list.length,
    page,
    page_size: pageSize,
  };
}

module.exports = { createTraceLog, pageOf };
