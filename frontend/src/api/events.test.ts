import { describe, expect, it } from 'vitest'
import { SseParser } from './sseParser'
import { createEventHub, nextReconnectDelay } from './events'
import { FakeNetwork, streamResponse } from '../test/harness'
import { waitFor } from '../test/budget'

const enc = new TextEncoder()

function feedAll(chunks: (string | Uint8Array)[]) {
  const p = new SseParser()
  return chunks.flatMap((c) => p.feed(typeof c === 'string' ? enc.encode(c) : c))
}

describe('event stream parser', () => {
  const whole = enc.encode('event: dl:progress\ndata: {"taskID":"下载","progress":5}\n\n')
  // split inside the 3-byte character 下 (E4 B8 8B)
  const cut = whole.indexOf(0xb8)

  it.each([
    ['one chunk', [whole], [{ event: 'dl:progress', data: '{"taskID":"下载","progress":5}' }]],
    ['split inside a multi-byte character', [whole.slice(0, cut), whole.slice(cut)], [{ event: 'dl:progress', data: '{"taskID":"下载","progress":5}' }]],
    ['split byte by byte', Array.from(whole, (b) => Uint8Array.of(b)), [{ event: 'dl:progress', data: '{"taskID":"下载","progress":5}' }]],
    ['CRLF line ends', ['event: a\r\ndata: 1\r\n\r\n'], [{ event: 'a', data: '1' }]],
    ['multi-line data joined by line feeds', ['event: m\ndata: [1,\ndata:2]\n\n'], [{ event: 'm', data: '[1,\n2]' }]],
    ['a frame without event: is dropped, the next still arrives', ['data: {"x":1}\n\nevent: b\ndata: 2\n\n'], [{ event: 'b', data: '2' }]],
    ['event without data is dropped', ['event: a\n\nevent: b\ndata: 3\n\n'], [{ event: 'b', data: '3' }]],
    ['other lines ignored, name trimmed', [': comment\nid: 4\nevent:  c  \nretry: 5\ndata:   9\n\n'], [{ event: 'c', data: '9' }]],
    ['no dispatch before the blank line', ['event: a\ndata: 1\n'], []],
    ['two frames in one chunk', ['event: a\ndata: 1\n\nevent: b\ndata: 2\n\n'], [{ event: 'a', data: '1' }, { event: 'b', data: '2' }]],
  ])('%s', (_n, chunks, frames) => {
    expect(feedAll(chunks)).toEqual(frames)
  })
})

describe('reconnect schedule', () => {
  it('doubles from 500 ms to a 5000 ms cap', () => {
    const waits: number[] = []
    let d = 500
    for (let i = 0; i < 7; i++) {
      waits.push(d)
      d = nextReconnectDelay(d)
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 5000, 5000, 5000])
  })
})

/** A sleep that records its waits and lets the test release each one. */
function controlledSleep() {
  const waits: number[] = []
  let release: (() => void) | null = null
  let onWait: (() => void) | null = null
  return {
    waits,
    sleep: (ms: number) =>
      new Promise<void>((r) => {
        waits.push(ms)
        release = r
        onWait?.()
      }),
    /** Resolves once the reader is waiting for the n-th time. */
    untilWaits: (n: number) =>
      new Promise<void>((r) => {
        const check = () => (waits.length >= n ? r() : (onWait = check))
        check()
      }),
    release: () => release?.(),
  }
}

describe('event hub', () => {
  it('with no token, subscriptions are kept but nothing connects; a later subscription with a token starts the one reader', async () => {
    const net = new FakeNetwork()
    let token = ''
    const clock = controlledSleep()
    const hub = createEventHub({ fetch: net.fetch, getToken: () => token, sleep: clock.sleep })
    const seen: unknown[] = []
    hub.subscribeEvent('dl:progress', (v) => seen.push(['a', v]))
    expect(hub.started).toBe(false)
    expect(net.requests).toHaveLength(0)

    token = 'tok'
    net.on('GET', '/local/events', streamResponse(['event: dl:progress\ndata: {"p":1}\n\n', 'event: dl:progress\ndata: nope\n\n', 'event: dl:progress\ndata: {"p":2}\n\n'], { hold: true }))
    hub.subscribeEvent('dl:progress', (v) => seen.push(['b', v]))
    hub.subscribeEvent('other', () => seen.push('other'))
    await waitFor(() => expect(seen).toHaveLength(4))
    expect(net.requests).toHaveLength(1)
    expect(net.requests[0].headers.authorization).toBe('Bearer tok')
    // handlers in registration order; the non-JSON frame was dropped
    expect(seen).toEqual([['a', { p: 1 }], ['b', { p: 1 }], ['a', { p: 2 }], ['b', { p: 2 }]])
    hub.stop()
  })

  it('waits 500, 1000, 2000, 4000, 5000, 5000 ms while connects fail, and resets after a connection', async () => {
    const net = new FakeNetwork()
    const clock = controlledSleep()
    const hub = createEventHub({ fetch: net.fetch, getToken: () => 't', sleep: clock.sleep })
    net.on('GET', '/local/events', () => Promise.reject(new TypeError('refused')), 6)
    hub.subscribeEvent('x', () => {})
    for (let i = 1; i <= 6; i++) {
      await clock.untilWaits(i)
      if (i < 6) clock.release()
    }
    expect(clock.waits).toEqual([500, 1000, 2000, 4000, 5000, 5000])
    // a connection that is accepted and then ends resets the delay
    net.on('GET', '/local/events', streamResponse(['event: x\ndata: 1\n\n']))
    net.on('GET', '/local/events', new Response(null, { status: 500 }))
    clock.release()
    await clock.untilWaits(7)
    clock.release()
    await clock.untilWaits(8)
    expect(clock.waits.slice(6)).toEqual([500, 1000])
    hub.stop()
    clock.release()
  })
})

describe('event hub connection hook', () => {
  it('tells every connect and every end of an open stream, never a failed connect', async () => {
    const net = new FakeNetwork()
    const clock = controlledSleep()
    const hub = createEventHub({ fetch: net.fetch, getToken: () => 't', sleep: clock.sleep })
    const seen: string[] = []
    hub.onConnection((c) => seen.push((c ? 'up' : 'down') + ':' + hub.connected))
    net.on('GET', '/local/events', streamResponse(['event: x\ndata: 1\n\n']))
    net.on('GET', '/local/events', () => Promise.reject(new TypeError('refused')))
    net.on('GET', '/local/events', streamResponse([], { hold: true }))
    expect(hub.connected).toBe(false)
    hub.subscribeEvent('x', () => {})
    await clock.untilWaits(1)
    expect(seen).toEqual(['up:true', 'down:false'])
    clock.release()
    await clock.untilWaits(2) // the refused connect tells nothing
    expect(seen).toEqual(['up:true', 'down:false'])
    clock.release()
    await waitFor(() => expect(seen).toHaveLength(3))
    expect(seen[2]).toBe('up:true')
    expect(hub.connected).toBe(true)
    hub.stop()
    await waitFor(() => expect(seen).toHaveLength(4))
    expect(hub.connected).toBe(false)
  })
})
