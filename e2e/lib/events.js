'use strict';
// Reads the host's event stream from the test, with the page's own access token.

/** Collects every frame of `name` until stop() is called. */
function collectEvents(base, token, name) {
  const frames = [];
  const ctl = new AbortController();
  let resolveReady;
  let stopped = false;
  let failure = null;
  const ready = new Promise((r) => (resolveReady = r));
  const done = (async () => {
    const res = await fetch(base + '/local/events', {
      headers: { Authorization: 'Bearer ' + token, Accept: 'text/event-stream' },
      signal: ctl.signal,
    });
    if (!res.ok) throw new Error(`event stream answered HTTP ${res.status}`);
    resolveReady();
    const decoder = new TextDecoder();
    let buf = '';
    let event = '';
    let data = [];
    for await (const chunk of res.body) {
      buf += decoder.decode(chunk, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl).replace(/\r$/, '');
        buf = buf.slice(nl + 1);
        if (line === '') {
          if (event === name && data.length) frames.push(JSON.parse(data.join('\n')));
          event = '';
          data = [];
        } else if (line.startsWith('event:')) event = line.slice(6).trim();
        else if (line.startsWith('data:')) data.push(line.slice(5).trimStart());
      }
    }
  })().catch((err) => {
    resolveReady();
    if (!stopped) failure = err;
  });
  return {
    frames,
    ready,
    /** Ends the stream; fails when it broke before that. */
    async stop() {
      stopped = true;
      ctl.abort();
      await done;
      if (failure) throw failure;
    },
  };
}

module.exports = { collectEvents };
