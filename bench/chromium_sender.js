#!/usr/bin/env node
'use strict';
// Reference sender for the sharing benchmark: Debian Chromium sharing the whole X
// screen ($DISPLAY) through getDisplayMedia, the way a browser user would, to the
// display behind a signalling WebSocket that speaks the display-peer protocol
// (tests/peers/README.md).
//
//   node bench/chromium_sender.js --signal ws://127.0.0.1:<Q>/ [--width 1920] [--height 1080] [--fps 30]
//                                 [--bitrate <kbps>] [--codec h264|vp8|vp9] [--wayland]
//
// --wayland: shares the monitor of the Wayland session instead ($WAYLAND_DISPLAY, inside
// scripts/wayland-session.sh), through Chromium's PipeWire capturer and the desktop's
// screen-cast portal. Chromium's own source picker is skipped (its fake UI takes "the
// screen", which on Wayland means asking the portal); the portal's real dialog is then
// answered through AT-SPI by tests/support/portal_dialog.py. The browser window is
// minimised so that it does not cover the shared screen.
//
// Prints "sender-stats {json}" lines (its outbound-rtp video report) every few seconds.
// Runs until SIGTERM/SIGINT or until the signalling socket closes.
const {spawn} = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const peersDir = path.join(__dirname, '..', 'tests', 'peers');
const WebSocket = require(path.join(peersDir, 'node_modules', 'ws'));
const {launch} = require(path.join(peersDir, 'lib', 'chromium'));

function parseArgs(argv) {
  const opts = {signal: null, width: 1920, height: 1080, fps: 30, bitrate: null, codec: 'h264', wayland: false};
  for (let i = 0; i < argv.length; ++i) {
    const [key, inline] = argv[i].split('=', 2);
    const value = () => (inline !== undefined ? inline : argv[++i]);
    if (key === '--signal') opts.signal = value();
    else if (key === '--width') opts.width = Number(value());
    else if (key === '--height') opts.height = Number(value());
    else if (key === '--fps') opts.fps = Number(value());
    else if (key === '--bitrate') opts.bitrate = Number(value());
    else if (key === '--codec') opts.codec = value().toLowerCase();
    else if (key === '--wayland') opts.wayland = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.signal) throw new Error('--signal ws://... is required');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.wayland && !process.env.WAYLAND_DISPLAY) throw new Error('--wayland: WAYLAND_DISPLAY is not set');
  if (!opts.wayland && !process.env.DISPLAY) throw new Error('DISPLAY is not set: the reference sender shares an X screen');

  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname;
    if (name !== '/sender.html' && name !== '/sender.js') return res.writeHead(404).end();
    res.writeHead(200, {'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html'});
    res.end(fs.readFileSync(path.join(peersDir, 'page', name.slice(1))));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  // A visible (non-headless) browser: getDisplayMedia needs a real screen. Its window
  // sits outside the X screen (minimised on Wayland, below) so that it does not show
  // up in what it captures.
  // On X11 the only flag that skips the picker and still captures is the auto-selection;
  // on Wayland the picker's screen list is the portal's, which that flag never sees.
  const args = opts.wayland
    ? ['--ozone-platform=wayland', '--enable-features=WebRTCPipeWireCapturer', '--use-fake-ui-for-media-stream',
       '--window-size=400,300']
    : ['--auto-select-desktop-capture-source=Entire screen', '--window-position=4000,4000', '--window-size=400,300'];
  const browser = await launch({headless: false, name: 'reference-sender', args});
  let closing = false;
  const shutdown = async (code) => {
    if (closing) return;
    closing = true;
    try {
      await browser.close();
    } finally {
      process.exit(code);
    }
  };
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));

  const ws = new WebSocket(opts.signal);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.on('close', () => shutdown(0));

  const page = browser.context.pages()[0] || (await browser.context.newPage());
  page.on('pageerror', (e) => console.error(`reference sender page error: ${e.message}`));
  await browser.context.exposeBinding('toDisplay', (_s, m) => ws.send(JSON.stringify(m)));
  await page.goto(`http://127.0.0.1:${server.address().port}/sender.html`);
  if (opts.wayland) {
    // A Wayland client cannot place its window off the screen.
    const cdp = await browser.context.newCDPSession(page);
    const {windowId} = await cdp.send('Browser.getWindowForTarget');
    await cdp.send('Browser.setWindowBounds', {windowId, bounds: {windowState: 'minimized'}});
  }
  const dialog = opts.wayland ? answerPortalDialog() : null;

  ws.on('message', async (data) => {
    const m = JSON.parse(data.toString());
    try {
      if (m.type === 'answer') await page.evaluate((sdp) => window.sender.setAnswer(sdp), m.sdp);
      else if (m.type === 'candidate') await page.evaluate((c) => window.sender.addCandidate(c), m);
      else if (m.type === 'error') console.error(`reference sender: display error: ${m.message}`);
    } catch (e) {
      console.error(`reference sender: ${m.type}: ${e.message}`);
    }
  });

  const offer = await page.evaluate(
      (o) => window.sender.offer({source: 'screen', width: o.width, height: o.height, frameRate: o.fps,
                                  degradationPreference: null,
                                  codecs: [`video/${o.codec}`, 'video/h264', 'video/vp8', 'video/vp9']}),
      opts);
  ws.send(JSON.stringify({type: 'offer', sdp: offer}));
  if (dialog) await dialog;
  if (opts.bitrate > 0) {
    // Parameters apply once the sender has negotiated encodings.
    setTimeout(() => page.evaluate((b) => window.sender.setBitrate(b), opts.bitrate * 1000).catch((e) =>
      console.error(`reference sender: bitrate: ${e.message}`)), 3000);
  }
  setInterval(async () => {
    try {
      const stats = await page.evaluate(() => window.sender.outbound());
      if (stats) process.stdout.write(`sender-stats ${JSON.stringify(stats)}\n`);
    } catch (e) {
      // the page is going away
    }
  }, 3000);
}

// The portal's dialog comes up once the capturer starts; its answerer waits for it.
function answerPortalDialog() {
  const script = path.join(__dirname, '..', 'tests', 'support', 'portal_dialog.py');
  const child = spawn('/usr/bin/python3', [script, 'share', '--timeout', '60'], {stdio: ['ignore', 'pipe', 'inherit']});
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk.toString()));
  return new Promise((resolve, reject) => child.once('exit', (code) => {
    if (code === 0) {
      console.log(`reference sender: portal dialog ${out.trim()}`);
      resolve();
    } else {
      reject(new Error(`portal_dialog.py share exited with ${code}`));
    }
  }));
}

main().catch((e) => {
  console.error(`reference sender: ${e.stack || e}`);
  process.exit(1);
});
