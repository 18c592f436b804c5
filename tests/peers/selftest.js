#!/usr/bin/env node
'use strict';
// Checks the display peer against a second Chromium that acts as the sender: a canvas
// with moving content and the "pc-dc" data channel. Run inside scripts/netns-run.sh
// (ctest: peers_selftest). Prints one "ok"/"not ok" line per check and a closing
// "N passed, N failed" line; exits non-zero when a check failed.
const {launch} = require('./lib/chromium');
const {DisplayPeer} = require('./lib/peer_client');
const {check, finish, sleep, until, servePages} = require('./lib/checks');

const WORKED_EXAMPLE = Buffer.from([0x32, 0x10, 0x08, 0x01, 0x12, 0x0C, 0x08, 0x03, 0x15, 0x00, 0x00, 0x00, 0x3F,
                                    0x1D, 0x00, 0x00, 0x80, 0x3E]);

async function newSender(browser, pagesPort) {
  const page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error(`sender page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${pagesPort}/sender.html`);
  return page;
}

// Wires one sender page to one display peer: every signal of either side goes to the other.
function wire(page, peer) {
  peer.on((m) => {
    if (m.type === 'candidate') {
      page.evaluate((c) => window.sender.addCandidate(c), m).catch(() => {});
    }
  });
}

async function waitForVideo(peer, minFrames) {
  return until(async () => {
    const s = await peer.stats();
    const v = s.video;
    return {done: !!(v && v.framesDecoded >= minFrames && v.framesPerSecond > 0), stats: s};
  }, 30000, 500);
}

async function offerSession(browser, pagesPort, peerArgs, label, verify) {
  const peer = await DisplayPeer.start(peerArgs);
  const page = await newSender(browser, pagesPort);
  try {
    await page.exposeBinding('toDisplay', (_s, m) => peer.send(m));
    wire(page, peer);
    const offer = await page.evaluate(() => window.sender.offer({width: 1280, height: 720, frameRate: 30}));
    const answer = await peer.request({type: 'offer', sdp: offer}, ['answer', 'error']);
    check(`${label}: the peer answers the offer`, answer.type === 'answer' && /^v=0/.test(answer.sdp), answer.message);
    await page.evaluate((sdp) => window.sender.setAnswer(sdp), answer.sdp);
    const connected = await peer.waitFor((m) => m.type === 'connectionState' && m.state === 'connected', 20000,
                                         'connected').catch((e) => e);
    check(`${label}: connectionState "connected" is reported`, !(connected instanceof Error), String(connected));
    const video = await waitForVideo(peer, 30);
    const v = video.stats.video || {};
    check(`${label}: video is decoded (frames > 0, fps reported)`, video.done,
          JSON.stringify(v));
    console.log(`# ${label}: ${v.framesDecoded} frames decoded, ${v.framesPerSecond} fps, ${v.frameWidth}x${v.frameHeight}, ` +
                `${v.codec}`);
    await verify(peer, page, video.stats);
  } finally {
    await page.close().catch(() => {});
    const status = await peer.stop();
    check(`${label}: the peer exits with 0 when its client disconnects`, status.code === 0, JSON.stringify(status));
  }
}

async function main() {
  const server = await servePages(['/sender.html', '/sender.js']);
  const pagesPort = server.address().port;
  const browser = await launch({headless: true, name: 'sender'});
  try {
    await offerSession(browser, pagesPort, ['--measure-latency'], 'H.264 offer', async (peer, page, stats) => {
      check('H.264 offer: H.264 is negotiated', stats.video.codec === 'video/H264', stats.video.codec);
      check('H.264 offer: frame size 1280x720', stats.video.frameWidth === 1280 && stats.video.frameHeight === 720,
            `${stats.video.frameWidth}x${stats.video.frameHeight}`);
      const channel = await peer.waitFor((m) => m.type === 'datachannel' && m.label === 'pc-dc' && m.state === 'open',
                                         10000, 'pc-dc open').catch((e) => e);
      check('H.264 offer: "pc-dc" is reported open', !(channel instanceof Error), String(channel));
      check('H.264 offer: getStats lists "pc-dc"', stats.dataChannels.includes('pc-dc'), JSON.stringify(stats.dataChannels));

      const reply = await peer.request({type: 'sendEvent', base64: WORKED_EXAMPLE.toString('base64')}, ['sent', 'error']);
      check('sendEvent: replied "sent"', reply.type === 'sent', JSON.stringify(reply));
      const got = await until(async () => {
        const s = await page.evaluate(() => window.sender.state());
        return {done: s.received.length > 0, s};
      }, 5000, 100);
      const first = got.s.received[0] || {};
      check('sendEvent: the bytes arrive as one binary message on "pc-dc"',
            first.binary === true && first.hex === [...WORKED_EXAMPLE].map((b) => b.toString(16).padStart(2, '0')).join(' '),
            JSON.stringify(got.s.received));

      const bad = await peer.request({type: 'sendEvent', label: 'nope', base64: 'AA=='}, ['sent', 'error']);
      check('sendEvent on a channel that is not open: error reply', bad.type === 'error', JSON.stringify(bad));
      const unknown = await peer.request({type: 'frobnicate'}, ['error']);
      check('unknown message type: error reply', unknown.type === 'error');

      const latency = await until(async () => {
        const s = await peer.stats();
        return {done: s.latency && s.latency.count >= 20, s};
      }, 10000, 500);
      const l = latency.s.latency || {};
      check('latency strip is read from decoded frames', latency.done && l.p50 >= 0 && l.p50 < 2000, JSON.stringify(l));
      console.log(`# canvas capture-to-decode latency: p50 ${l.p50} ms, p95 ${l.p95} ms over ${l.count} frames ` +
                  `(${l.unreadable} unreadable)`);
    });

    await offerSession(browser, pagesPort, ['--refuse-h264'], 'refuse-h264', async (peer, page, stats) => {
      check('refuse-h264: VP8 is negotiated', stats.video.codec === 'video/VP8', stats.video.codec);
    });

    // The display makes the offer (recvonly video, no data channel); the sender answers.
    {
      const peer = await DisplayPeer.start([]);
      const page = await newSender(browser, pagesPort);
      try {
        await page.exposeBinding('toDisplay', (_s, m) => peer.send(m));
        wire(page, peer);
        const offer = await peer.request({type: 'makeOffer'}, ['offer', 'error']);
        check('makeOffer: an offer with recvonly video and no data channel',
              offer.type === 'offer' && /m=video[^]*a=recvonly/.test(offer.sdp) && !/m=application/.test(offer.sdp),
              offer.message || '');
        const answer = await page.evaluate((sdp) => window.sender.answer(sdp, {width: 640, height: 360, frameRate: 30}),
                                           offer.sdp);
        peer.send({type: 'answer', sdp: answer});
        const video = await waitForVideo(peer, 10);
        check('makeOffer: video from the answering sender is decoded', video.done, JSON.stringify(video.stats.video));
      } finally {
        await page.close().catch(() => {});
        await peer.stop();
      }
    }
  } catch (e) {
    check('self-test ran to the end', false, e.stack || String(e));
  } finally {
    await browser.close();
    server.close();
  }
  finish();
}

main();
