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
const fs = require('fs');
const http = require('http');
const path = require('path');
const {launch} = require('./lib/chromium');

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
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname;
    if (name !== '/sfu_client.html' && name !== '/sfu_client.js') return res.writeHead(404).end();
    res.writeHead(200, {'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html'});
    res.end(fs.readFileSync(path.join(__dirname, 'page', name.slice(1))));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await launch({headless: true, name: 'sfu-publisher'});
  let page = null;
  let closing = false;
  const shutdown = async (code) => {
    if (closing) return;
    closing = true;
    if (page) await page.evaluate(() => window.app.close()).catch(() => {});
    await browser.close().catch(() => {});
    server.close();
    process.exit(code);
  };
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));
  page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error(`sfu-publisher page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/sfu_client.html`);
  const joined = await page.evaluate(([url, room, publish]) =>
    window.app.join(url, {sid: room, uid: crypto.randomUUID(), publish}).then((r) => r.response),
  [opts.url, opts.room, {width: opts.width, height: opts.height, frameRate: opts.fps, codec: opts.codec}]);
  if (!joined || !joined.result) throw new Error(`join refused: ${JSON.stringify(joined)}`);
  await page.waitForFunction(() => window.app.state().publisher === 'connected', null, {timeout: 20000});
  process.stdout.write('sfu-publisher ready\n');
}

main().catch((e) => {
  console.error(`sfu-publisher: ${e.stack || e}`);
  process.exit(1);
});
