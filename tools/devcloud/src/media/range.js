'use strict';
// Pure: a Range header and a file size → what to send.
//   { kind: 'full' }                         no header, another unit, or several ranges
//   { kind: 'partial', start, end }          one satisfiable range (end inclusive)
//   { kind: 'unsatisfiable' }                one range that is malformed or outside the file
function planRange(header, size) {
  if (header === undefined || header === null || header === '') return { kind: 'full' };
  const m = /^\s*bytes\s*=\s*(.*)$/i.exec(header);
  if (!m) return { kind: 'full' }; // unknown unit: ignore the header
  const ranges = m[1].split(',').map((s) => s.trim()).filter((s) => s !== '');
  if (ranges.length !== 1) return ranges.length === 0 ? { kind: 'unsatisfiable' } : { kind: 'full' };
  const r = /^(\d*)-(\d*)$/.exec(ranges[0]);
  if (!r || (r[1] === '' && r[2] === '')) return { kind: 'unsatisfiable' };
  if (r[1] === '') {
    const suffix = Number(r[2]);
    if (suffix === 0 || size === 0) return { kind: 'unsatisfiable' };
    return { kind: 'partial', start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(r[1]);
  let end = r[2] === '' ? size - 1 : Number(r[2]);
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || end < start || start >= size) {
    return { kind: 'unsatisfiable' };
  }
  if (end > size - 1) end = size - 1;
  return { kind: 'partial', start, end };
}

module.exports = { planRange };
