#!/usr/bin/env node
'use strict';
// A display publishing its screen into a room of a real ion-sfu server: headless
// Chromium joining with the server's JSON-RPC signalling (page/sfu_client.js) and
// sending a moving canvas. For runs against the real server, where no stand-in plays
// the display (bench/run-remote-screen-bench.sh --sfu).
//
//   node tests/peers/sfu_publisher.js --url ws://<addr>:<port>/ws [--room bench-room]
//        [--size 1280x720] [--fps 30] [--codec H264|VP8]
//
// Prints "sfu-publisher ready" once the publisher connection is up; runs until
// SIGTERM/SIGINT, then leaves the room.
const http = require('http');
const {launch} = require('./lib/chromium');
const {pageFiles, listen, exitOnce, run} = require('./lib/server');

function parseArgs(argv) {
  const opts = {url: null, room: 'bench-room', width: 1280, height: 720, fps: 30, codec: 'H264'};
  for (let i = 0; i < argv.length; ++i) {
    const [key, inline] = argv[i].split('=', 2);
    const value = () => (inline !== undefined ? inline : argv[++i]);
    if (key === '--url') opts.url = value();
    else if (key === '--room') opts.room = value();
    else if (key === '--fps') opts.fps = Number(value());
    else if (key === '--codec') opts.codec = value();
    else if (key === '--size') {
      const m = value().match(/^(\d+)x(\d+)$/);
      if (!m) throw new Error('--size is WxH');
      opts.width = Number(m[1]);
      opts.height = Number(m[2]);
    } else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.url) throw new Error('--url ws://... is required');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const server = http.createServer(pageFiles(['/sfu_client.html', '/sfu_client.js']));
  const port = await listen(server, 0, '127.0.0.1');
  const browser = await launch({headless: true, name: 'sfu-publisher'});
  let page = null;
  const shutdown = exitOnce(async () => {
    if (page) await page.evaluate(() => window.app.close()).catch(() => {});
    await browser.close().catch(() => {});
    server.close();
  });
  page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error(`sfu-publisher page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${port}/sfu_client.html`);
  const joined = await page.evaluate(([url, room, publish]) =>
    window.app.join(url, {sid: room, uid: crypto.randomUUID(), publish}).then((r) => r.response),
  [opts.url, opts.room, {width: opts.width, height: opts.height, frameRate: opts.fps, codec: opts.codec}]);
  if (!joined || !joined.result) {
    console.error(`sfu-publisher: join refused: ${JSON.stringify(joined)}`);
    return shutdown(1);
  }
  await page.waitForFunction(() => window.app.state().publisher === 'connected', null, {timeout: 20000});
  process.stdout.write('sfu-publisher ready\n');
}

run('sfu-publisher', main);
