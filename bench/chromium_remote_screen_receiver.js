#!/usr/bin/env node
'use strict';
// Reference receiver for the remote-screen benchmark: headless Debian Chromium joining
// the SFU room with plain RTCPeerConnections (tests/peers/page/sfu_client.js, the page
// the stand-in's self-test plays the app with) and playing the display's track in a
// <video> element, as a web client would show it.
//
//   node bench/chromium_remote_screen_receiver.js --url ws://192.168.1.11:<P>/ws [--room bench-room]
//        [--sink video|none]
//
// Prints the same lines as lumora-remote-screen-receiver (times in ms, t0 = just before
// the join starts, in the page's clock):
//   receiver-first-frame {"ms":..., "width":..., "height":..., "how":"rvfc"|"stats"}
//   receiver-frames {"t":..., "frames": framesDecoded, "width":..., "height":..., "dropped":...}  (every second)
//   receiver-event {"what":"joined"|"track","ms":...}  (join's result applied; first video track; as polled)
// With --sink video the first frame is the first one the <video> element presents
// (requestVideoFrameCallback, once); with none, the first decoded one in the stats.
// Runs until SIGTERM/SIGINT, then leaves the room and closes the browser.
const fs = require('fs');
const http = require('http');
const path = require('path');

const peersDir = path.join(__dirname, '..', 'tests', 'peers');
const {launch} = require(path.join(peersDir, 'lib', 'chromium'));

function parseArgs(argv) {
  const opts = {url: null, room: 'bench-room', sink: 'video'};
  for (let i = 0; i < argv.length; ++i) {
    const [key, inline] = argv[i].split('=', 2);
    const value = () => (inline !== undefined ? inline : argv[++i]);
    if (key === '--url') opts.url = value();
    else if (key === '--room') opts.room = value();
    else if (key === '--sink') opts.sink = value();
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!opts.url) throw new Error('--url ws://... is required');
  if (!['video', 'none'].includes(opts.sink)) throw new Error('--sink is video or none');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname;
    if (name !== '/sfu_client.html' && name !== '/sfu_client.js') return res.writeHead(404).end();
    res.writeHead(200, {'Content-Type': name.endsWith('.js') ? 'text/javascript' : 'text/html'});
    res.end(fs.readFileSync(path.join(peersDir, 'page', name.slice(1))));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  const browser = await launch({headless: true, name: 'remote-screen-receiver'});
  let closing = false;
  let timer = null;
  let page = null;
  const shutdown = async (code) => {
    if (closing) return;
    closing = true;
    clearInterval(timer);
    if (page) await page.evaluate(() => window.app.close()).catch(() => {});
    await browser.close().catch(() => {});
    server.close();
    process.exit(code);
  };
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));

  page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error(`chromium-receiver page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/sfu_client.html`);

  // The join and the first-frame watch start in one evaluate: join() creates the
  // subscriber synchronously, so ontrack is in place before any server offer lands.
  await page.evaluate(([url, room, sink]) => {
    window.bench = {t0: performance.now(), first: null};
    const joining = window.app.join(url, {sid: room, uid: crypto.randomUUID(), sessionId: crypto.randomUUID()});
    // eslint-disable-next-line no-undef
    sub.ontrack = (e) => {
      if (e.track.kind !== 'video') return;
      if (window.bench.track === undefined) window.bench.track = performance.now() - window.bench.t0;
      if (sink !== 'video') return;
      const video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.srcObject = new MediaStream([e.track]);
      document.body.appendChild(video);
      video.play().catch(() => {});
      video.requestVideoFrameCallback((now, meta) => {
        if (!window.bench.first) {
          window.bench.first = {ms: now - window.bench.t0, width: meta.width, height: meta.height, how: 'rvfc'};
        }
      });
      window.bench.video = video;
    };
    window.bench.joining = joining.then((r) => {
      window.bench.joined = performance.now() - window.bench.t0;
      return r.response;
    }, (e) => ({error: String(e)}));
  }, [opts.url, opts.room, opts.sink]);

  const sample = () => page.evaluate(async () => {
    const v = await window.app.video();
    const b = window.bench;
    const t = performance.now() - b.t0;
    if (v && v.framesDecoded > 0 && !b.decoded) b.decoded = {ms: t, width: v.frameWidth, height: v.frameHeight, how: 'stats'};
    // A presented picture is what counts with a sink; the stats' time only if none shows.
    if (!b.first && b.decoded && (!b.video || t - b.decoded.ms > 5000)) b.first = b.decoded;
    const q = b.video ? b.video.getVideoPlaybackQuality() : null;
    return {events: {joined: b.joined, track: b.track}, first: b.first, frames: {t, frames: v ? v.framesDecoded : 0, width: v ? v.frameWidth || 0 : 0,
                                     height: v ? v.frameHeight || 0 : 0, dropped: q ? q.droppedVideoFrames : null,
                                     presented: q ? q.totalVideoFrames : null}};
  });

  // Until the first frame: a tight watch (only when nothing presents it); then once a second.
  let reported = false;
  const eventsSeen = new Set();
  const tick = async () => {
    try {
      const s = await sample();
      for (const what of ['joined', 'track']) {
        if (s.events[what] !== undefined && !eventsSeen.has(what)) {
          eventsSeen.add(what);
          console.log(`receiver-event ${JSON.stringify({what, ms: s.events[what]})}`);
        }
      }
      if (s.first && !reported) {
        reported = true;
        console.log(`receiver-first-frame ${JSON.stringify(s.first)}`);
      }
      return s;
    } catch (e) {
      if (!closing) console.error(`chromium-receiver: ${e.message}`);
      return null;
    }
  };
  const started = Date.now();
  while (!reported && !closing && Date.now() - started < 90000) {
    await tick();
    if (!reported) await new Promise((r) => setTimeout(r, opts.sink === 'video' ? 100 : 10));
  }
  timer = setInterval(async () => {
    const s = await tick();
    if (s) console.log(`receiver-frames ${JSON.stringify(s.frames)}`);
  }, 1000);
}

main().catch((e) => {
  console.error(`chromium-receiver: ${e.stack || e}`);
  process.exit(1);
});
