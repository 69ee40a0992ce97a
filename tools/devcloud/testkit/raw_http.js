'use strict';
// A GET that keeps whatever arrives, for replies that are cut short or go silent, where
// fetch only reports an error. No connection reuse and no content decoding.
const http = require('node:http');

// → { response: Promise<{status, headers}>, bytes(n): Promise (resolves once n body bytes
//   have arrived, or the reply ended first), done: Promise<{status, headers, body, complete}>,
//   received(): the body so far, abort() }
function rawGet(address, headers = {}) {
  const chunks = [];
  let length = 0;
  const waiters = [];
  let settledResponse;
  let req;
  const response = new Promise((resolve, reject) => {
    settledResponse = { resolve, reject };
  });
  const received = () => Buffer.concat(chunks, length);
  const wake = (all) => {
    for (let i = waiters.length - 1; i >= 0; i--) {
      if (all || length >= waiters[i].n) {
        waiters[i].resolve();
        waiters.splice(i, 1);
      }
    }
  };
  const done = new Promise((resolve, reject) => {
    req = http.get(address, { headers, agent: false }, (res) => {
      settledResponse.resolve({ status: res.statusCode, headers: res.headers });
      res.on('data', (d) => {
        chunks.push(d);
        length += d.length;
        wake(false);
      });
      res.on('error', () => {}); // a cut body: reported as complete false below
      res.on('close', () => {
        wake(true);
        resolve({ status: res.statusCode, headers: res.headers, body: received(), complete: res.complete });
      });
    });
    req.on('error', (err) => {
      settledResponse.reject(err);
      wake(true);
      reject(err);
    });
  });
  done.catch(() => {});
  response.catch(() => {});
  return {
    response,
    done,
    received,
    bytes(n) {
      return new Promise((resolve) => {
        waiters.push({ n, resolve });
        wake(false);
      });
    },
    abort() {
      req.destroy();
    },
  };
}

module.exports = { rawGet };
