#!/usr/bin/env node
'use strict';
// The display peer: a headless Chromium page that plays the display's side of a
// screen-sharing WebRTC connection, driven by one WebSocket client (the sender
// under test). Protocol: README.md in this folder.
//
//   node display_peer.js --port <P> [--refuse-h264] [--headless=true|false]
//                        [--measure-latency] [--verbose]
//
// Prints "display-peer ready <P>" once the page is loaded and the server listens
// (with --port 0 the port actually bound). Exits when its client disconnects or on
// SIGTERM/SIGINT, closing Chromium and removing its profile.
const fs = require('fs');
const http = require('http');
const path = require('path');
const {WebSocketServer} = require('ws');
const {launch} = require('./lib/chromium');

function parseArgs(argv) {
  const opts = {port: null, refuseH264: false, headless: true, measureLatency: false, verbose: false};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--port') opts.port = Number(argv[++i]);
    else if (a.startsWith('--port=')) opts.port = Number(a.slice(7));
    else if (a === '--refuse-h264') opts.refuseH264 = true;
    else if (a === '--headless') opts.headless = true;
    else if (a.startsWith('--headless=')) opts.headless = a.slice(11) !== 'false';
    else if (a === '--measure-latency') opts.measureLatency = true;
    else if (a === '--verbose') opts.verbose = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port <P> is required');
  return opts;
}

// Only the page's own two files are served.
const PAGE_FILES = {
  '/display.html': 'text/html; charset=utf-8',
  '/display.js': 'text/javascript; charset=utf-8',
};

function serveFile(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/favicon.ico') {
    res.writeHead(204).end();
    return;
  }
  const type = PAGE_FILES[url.pathname];
  if (!type) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {'Content-Type': type, 'Cache-Control': 'no-store'});
  res.end(fs.readFileSync(path.join(__dirname, 'page', url.pathname.slice(1))));
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const server = http.createServer(serveFile);
  const wss = new WebSocketServer({server});
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, '127.0.0.1', resolve);
  });
  const port = server.address().port;

  let client = null;
  let shuttingDown = false;
  let browser = null;
  const shutdown = async (code) => {
    if (shuttingDown) return;
    shuttingDown = true;
    try {
      if (client) client.terminate();
      wss.close();
      server.close();
      if (browser) await browser.close();
    } finally {
      process.exit(code);
    }
  };
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));

  browser = await launch({headless: opts.headless, name: 'display'});
  const {context} = browser;
  context.on('close', () => {
    if (!shuttingDown) {
      console.error('display-peer: Chromium went away');
      shutdown(1);
    }
  });
  const toClient = (message) => {
    if (client && client.readyState === client.OPEN) client.send(JSON.stringify(message));
  };
  await context.exposeBinding('toSender', (_source, message) => toClient(message));
  const page = context.pages()[0] || (await context.newPage());
  page.on('console', (m) => {
    if (opts.verbose || m.type() === 'error') console.error(`display-peer page ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => console.error(`display-peer page error: ${e.message}`));
  page.on('crash', () => {
    console.error('display-peer: page crashed');
    shutdown(1);
  });
  const pageOptions = encodeURIComponent(JSON.stringify({refuseH264: opts.refuseH264, measureLatency: opts.measureLatency}));
  await page.goto(`http://127.0.0.1:${port}/display.html?options=${pageOptions}`);
  await page.waitForFunction(() => window.peer !== undefined);

  wss.on('connection', (ws) => {
    if (client) {
      ws.close(1013, 'the display peer serves one sender');
      return;
    }
    client = ws;
    // Messages are handled one after another, in arrival order: a candidate never
    // overtakes the offer it follows.
    let queue = Promise.resolve();
    ws.on('message', (data, isBinary) => {
      let message;
      try {
        if (isBinary) throw new Error('binary frames are not part of the protocol');
        message = JSON.parse(data.toString());
        if (!message || typeof message.type !== 'string') throw new Error('message without a "type"');
      } catch (e) {
        toClient({type: 'error', message: `bad message: ${e.message}`});
        return;
      }
      if (opts.verbose) console.error(`display-peer <- ${message.type}`);
      queue = queue.then(async () => {
        // A step that never settles (a stuck promise in the page) must not hold up
        // every later message: it is answered with an error after 30 s.
        let timer;
        const stuck = new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error('no result after 30 s')), 30000);
        });
        try {
          const reply = await Promise.race([page.evaluate((m) => window.peer.handle(m), message), stuck]);
          if (reply) toClient(reply);
        } catch (e) {
          toClient({type: 'error', message: `${message.type}: ${e.message}`});
        } finally {
          clearTimeout(timer);
        }
      });
    });
    ws.on('close', () => shutdown(0));
    ws.on('error', () => shutdown(0));
  });

  process.stdout.write(`display-peer ready ${port}\n`);
}

main().catch((e) => {
  console.error(`display-peer: ${e.stack || e}`);
  process.exit(1);
});
