'use strict';
// Waits for the request log to show that a reply has ended: the reply fields are filled in on
// the server's side once the connection is done with it, a moment after the client sees it.

async function endedReplies(cloud, { since = 0, pathPrefix = '', count = 1, deadlineMs = 10000 } = {}) {
  const until = Date.now() + deadlineMs;
  for (;;) {
    const q = `requests?since=${since}&path_prefix=${encodeURIComponent(pathPrefix)}`;
    const entries = await cloud.admin('GET', q);
    if (entries.length >= count && entries.slice(0, count).every((e) => e.status !== null)) return entries.slice(0, count);
    if (Date.now() > until) throw new Error(`replies did not end within ${deadlineMs} ms: ${JSON.stringify(entries.map((e) => [e.seq, e.path, e.status]))}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The highest sequence number logged so far (0 when the log is empty).
async function lastSeq(cloud) {
  const entries = await cloud.admin('GET', 'requests');
  return entries.length ? entries[entries.length - 1].seq : 0;
}

module.exports = { endedReplies, lastSeq };
