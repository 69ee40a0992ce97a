'use strict';

function isoTime(ms) {
  return new Date(ms).toISOString();
}

// The local calendar day of a time, "YYYY-MM-DD"; daily plan credits refill when it changes.
function localDay(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

module.exports = { isoTime, localDay };
