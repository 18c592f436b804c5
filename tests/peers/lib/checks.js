'use strict';
// What the self-tests share: "ok"/"not ok" lines with a closing count, polling, and
// the http server of the test's own page.
const http = require('http');
const {pageFiles, listen} = require('./server');

let passed = 0;
let failed = 0;

function check(name, condition, detail = '') {
  if (condition) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`not ok - ${name}${detail ? `: ${detail}` : ''}`);
  }
}

// Prints the count and exits: 0 only when checks ran and none failed.
function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls fn() until its result has `done` set or the time is up; returns the last result.
async function until(fn, timeoutMs, intervalMs = 250) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last.done) return last;
    await sleep(intervalMs);
  }
  return last;
}

// An http server on a free loopback port serving these files of page/.
async function servePages(names) {
  const server = http.createServer(pageFiles(names));
  await listen(server, 0, '127.0.0.1');
  return server;
}

module.exports = {check, finish, sleep, until, servePages};
