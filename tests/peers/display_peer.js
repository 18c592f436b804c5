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
const http = require('http');
const {WebSocketServer} = require('ws');
const {serveDisplayPage, openDisplayPage} = require('./lib/display_page');
const {listen, exitOnce, sendJson, run} = require('./lib/server');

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

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const server = http.createServer(serveDisplayPage);
  const wss = new WebSocketServer({server});
  const port = await listen(server, opts.port, '127.0.0.1');

  let client = null;
  let display = null;
  const shutdown = exitOnce(async () => {
    if (client) client.terminate();
    wss.close();
    server.close();
    if (display) await display.close();
  });

  const toClient = (message) => sendJson(client, message);
  display = await openDisplayPage({
    origin: `http://127.0.0.1:${port}`,
    headless: opts.headless,
    verbose: opts.verbose,
    pageOptions: {refuseH264: opts.refuseH264, measureLatency: opts.measureLatency},
    toSender: toClient,
    onGone: () => shutdown(1),
  });

  wss.on('connection', (ws) => {
    if (client) {
      ws.close(1013, 'the display peer serves one sender');
      return;
    }
    client = ws;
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
      display.handle(message).then((reply) => {
        if (reply) toClient(reply);
      });
    });
    ws.on('close', () => shutdown(0));
    ws.on('error', () => shutdown(0));
  });

  process.stdout.write(`display-peer ready ${port}\n`);
}

run('display-peer', main);
