import { describe, expect, it } from 'vitest'
import { isRetryable, parseTaskError } from './taskError'
import { backoffDelay } from './backoff'
import { checkMove, type TaskStatus } from './stateMachine'

describe('parseTaskError', () => {
  it.each([
    ['HTTP|404|Not Found', { kind: 'HTTP', status: 404, message: 'Not Found', tmpPath: '' }, false],
    ['HTTP|503|busy|again', { kind: 'HTTP', status: 503, message: 'busy|again', tmpPath: '' }, true],
    ['HTTP|499|x', { kind: 'HTTP', status: 499, message: 'x', tmpPath: '' }, false],
    ['HTTP|400|x', { kind: 'HTTP', status: 400, message: 'x', tmpPath: '' }, false],
    ['HTTP|404', { kind: 'UNKNOWN', status: 0, message: 'HTTP|404', tmpPath: '' }, true],
    ['COMMIT|/tmp/abc|重命名失败', { kind: 'COMMIT', status: 0, message: '重命名失败', tmpPath: '/tmp/abc' }, false],
    ['CANCELLED|已取消', { kind: 'CANCELLED', status: 0, message: '已取消', tmpPath: '' }, false],
    ['TIMEOUT|读取超时', { kind: 'TIMEOUT', status: 0, message: '读取超时', tmpPath: '' }, true],
    ['IO|a|b', { kind: 'IO', status: 0, message: 'a|b', tmpPath: '' }, true],
    ['IO|', { kind: 'IO', status: 0, message: 'IO|', tmpPath: '' }, true],
    ['FS|目录不可写', { kind: 'FS', status: 0, message: '目录不可写', tmpPath: '' }, false],
    ['DISKFULL|磁盘已满', { kind: 'DISKFULL', status: 0, message: '磁盘已满', tmpPath: '' }, false],
    ['connection reset', { kind: 'UNKNOWN', status: 0, message: 'connection reset', tmpPath: '' }, true],
    ['WEIRD|x', { kind: 'UNKNOWN', status: 0, message: 'WEIRD|x', tmpPath: '' }, true],
  ])('%s', (text, parsed, retryable) => {
    const e = parseTaskError(text)
    expect(e).toEqual(parsed)
    expect(isRetryable(e)).toBe(retryable)
  })
})

describe('backoffDelay', () => {
  const bases = [3000, 6000, 12000, 24000, 48000, 60000, 60000]
  it.each(bases.flatMap((base, i) => [
    [i + 1, 0, Math.round(base * 0.8)],
    [i + 1, 0.5, base],
    [i + 1, 1, Math.round(base * 1.2)],
  ]))('attempt %i with r=%f waits %i ms', (attempt, r, ms) => {
    expect(backoffDelay(attempt, r)).toBe(ms)
  })

  it('never waits less than 100 ms', () => {
    expect(backoffDelay(1, -100)).toBe(100)
  })
})

describe('state machine', () => {
  const legal: [TaskStatus, TaskStatus][] = [
    ['pending', 'tracing'], ['pending', 'downloading'], ['pending', 'cancelled'],
    ['tracing', 'downloading'], ['tracing', 'failed'], ['tracing', 'cancelled'],
    ['downloading', 'success'], ['downloading', 'failed'], ['downloading', 'backoff'], ['downloading', 'cancelled'],
    ['backoff', 'pending'], ['backoff', 'cancelled'],
  ]
  it.each(legal)('%s → %s is allowed', (from, to) => {
    expect(checkMove('t1', from, to)).toBe('moved')
  })

  it.each([
    ['pending', 'success'], ['pending', 'backoff'], ['tracing', 'backoff'], ['tracing', 'pending'],
    ['downloading', 'pending'], ['downloading', 'tracing'], ['backoff', 'downloading'], ['backoff', 'failed'],
  ] as [TaskStatus, TaskStatus][])('%s → %s throws', (from, to) => {
    expect(() => checkMove('dl-q1-9', from, to)).toThrow(`非法状态迁移: ${from} → ${to} (task dl-q1-9)`)
  })

  it.each(['success', 'failed', 'cancelled'] as TaskStatus[])('any move from %s is refused silently', (from) => {
    expect(checkMove('t', from, 'pending')).toBe('refused')
    expect(checkMove('t', from, 'downloading')).toBe('refused')
  })
})
