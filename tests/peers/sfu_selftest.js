#!/usr/bin/env node
'use strict';
// Checks the SFU stand-in against a second Chromium that plays the receiving app:
// plain RTCPeerConnections speaking the signalling dialect. Run inside
// scripts/netns-run.sh (ctest: peers_sfu_selftest). Prints one "ok"/"not ok" line
// per check and a closing "N passed, N failed" line; exits non-zero when one failed.
const {launch} = require('./lib/chromium');
const {SfuPeer} = require('./lib/sfu_peer_client');
const {check, finish, sleep, until, servePages} = require('./lib/checks');

const HOST = process.env.SFU_SELFTEST_HOST || '192.168.1.11';
// A touch-down at (0.5, 0.25) as an EventMessage.
const TOUCH = [0x32, 0x10, 0x08, 0x01, 0x12, 0x0C, 0x08, 0x03, 0x15, 0x00, 0x00, 0x00, 0x3F, 0x1D, 0x00, 0x00, 0x80, 0x3E];
const SESSION_ID = '0b5e7c1a-8d2f-4c3e-9a71-5f0d2b6e4a19';

async function newApp(browser, pagesPort) {
  const page = await browser.context.newPage();
  page.on('pageerror', (e) => console.error(`app page error: ${e.message}`));
  await page.goto(`http://127.0.0.1:${pagesPort}/sfu_client.html`);
  return page;
}

const appState = (page) => page.evaluate(() => window.app.state());
const serverFrames = (state) => state.frames.filter((f) => f.message);
const offers = (state) => serverFrames(state).filter((f) => f.message.method === 'offer');
const videoSections = (sdp) => sdp.split(/\r\n(?=m=)/).filter((s) => s.startsWith('m=video'));

function codecsOf(section) {
  const pts = section.split('\r\n')[0].split(' ').slice(3);
  return pts.map((pt) => {
    const rtpmap = section.match(new RegExp(`a=rtpmap:${pt} ([^\\r]+)`));
    const fmtp = section.match(new RegExp(`a=fmtp:${pt} ([^\\r]+)`));
    return {pt: Number(pt), name: rtpmap ? rtpmap[1] : null, fmtp: fmtp ? fmtp[1] : ''};
  });
}

async function waitForVideo(page, want, timeoutMs = 30000) {
  let first = null;
  return until(async () => {
    const v = await page.evaluate(() => window.app.video());
    if (v && first === null && v.framesDecoded > 0) first = v.framesDecoded;
    const grown = v && first !== null && v.framesDecoded >= first + 30;
    return {done: !!(grown && v.frameWidth === want.width && v.frameHeight === want.height), v, first};
  }, timeoutMs, 500);
}

async function waitForOffers(page, count, timeoutMs = 15000) {
  return until(async () => {
    const s = await appState(page);
    return {done: offers(s).length >= count && s.offersAnswered >= count, s};
  }, timeoutMs, 100);
}

// A full session over TLS: join, first offer, touch bytes on both kinds of channel,
// H.264 then a resize, the display leaving while the app holds its answer, VP8,
// error objects, and the socket closed by the server.
async function tlsSession(browser, pagesPort) {
  const peer = await SfuPeer.start(['--host', HOST]);
  const page = await newApp(browser, pagesPort);
  try {
    check('ready line names both signalling URLs on the host',
          peer.wsUrl.startsWith(`ws://${HOST}:`) && peer.wssUrl.startsWith(`wss://${HOST}:`) && peer.wssUrl.endsWith('/ws'),
          `${peer.wsUrl} ${peer.wssUrl}`);
    const url = `${peer.wssUrl}?room=lumora`;
    const join = await page.evaluate(([u, sid]) => window.app.join(u, {sid: 'room-1', uid: 'user-1', sessionId: sid}),
                                     [url, SESSION_ID]);
    const connected = peer.messages.find((m) => m.type === 'clientConnected');
    check('wss: the upgrade arrives with path and query unchanged', connected && connected.tls === true &&
          connected.path === '/ws?room=lumora', JSON.stringify(connected));
    const r = join.response;
    check('join: the result carries the answer under the request id',
          r.id === join.id && r.result && r.result.type === 'answer' && /^v=0/.test(r.result.sdp) && !r.error,
          JSON.stringify(r).slice(0, 200));

    const first = await waitForOffers(page, 1);
    let s = first.s;
    const frames = serverFrames(s);
    const resultIndex = frames.findIndex((f) => f.message.id === join.id);
    const firstOfferIndex = frames.findIndex((f) => f.message.method === 'offer');
    const trickles = frames.filter((f) => f.message.method === 'trickle');
    check('trickle: a publisher candidate (target 0) goes out before the join result',
          frames.findIndex((f) => f.message.method === 'trickle' && f.message.params.target === 0) < resultIndex &&
          resultIndex > 0, `result at ${resultIndex}`);
    check('trickle: a subscriber candidate (target 1) goes out before the first offer',
          frames.findIndex((f) => f.message.method === 'trickle' && f.message.params.target === 1) < firstOfferIndex &&
          firstOfferIndex > 0, `offer at ${firstOfferIndex}`);
    const shapeOk = (t) => {
      const c = t.message.params.candidate;
      return Object.keys(c).join() === 'candidate,sdpMid,sdpMLineIndex,usernameFragment' &&
             /^candidate:/.test(c.candidate) && c.sdpMid === '' && c.sdpMLineIndex === 0 &&
             c.usernameFragment === null && (t.message.params.target === 0 || t.message.params.target === 1);
    };
    check('trickle: every server candidate has the server\'s shape, none is an end-of-candidates',
          trickles.length >= 2 && trickles.every(shapeOk), trickles.map((t) => t.text).join('\n'));
    const delay = frames[firstOfferIndex].t - frames[resultIndex].t;
    const offer1 = frames[firstOfferIndex].message.params;
    check('first offer: about 250 ms after the join result', delay >= 200 && delay < 3000, `${delay.toFixed(0)} ms`);
    check('first offer: only the data channel section', offer1.type === 'offer' &&
          /m=application/.test(offer1.sdp) && !/m=(video|audio)/.test(offer1.sdp), offer1.sdp);

    const up = await until(async () => {
      const st = await appState(page);
      return {done: st.publisher === 'connected' && st.subscriber === 'connected' &&
                    st.channels.some((c) => c.pc === 'subscriber' && c.label === 'ion-sfu' && c.state === 'open') &&
                    st.channels.some((c) => c.pc === 'publisher' && c.label === SESSION_ID && c.state === 'open'), s: st};
    }, 20000);
    check('both connections connect and the server\'s "ion-sfu" channel opens on the subscriber', up.done,
          JSON.stringify({p: up.s.publisher, s: up.s.subscriber, ch: up.s.channels, e: up.s.errors}));

    // Touch bytes on the app's own channel.
    await page.evaluate(([l, b]) => window.app.sendOnChannel('publisher', l, b), [SESSION_ID, TOUCH]);
    const b64 = Buffer.from(TOUCH).toString('base64');
    const event = await peer.waitFor((m) => m.type === 'datachannelMessage' && m.label === SESSION_ID, 10000,
                                     'touch').catch((e) => e);
    const recorded = await peer.request({type: 'messages'}, ['dataChannelMessages', 'error']);
    check('data channel: the bytes on the session-id channel are recorded unchanged',
          !(event instanceof Error) && event.base64 === b64 && event.pc === 'publisher' &&
          recorded.messages.some((m) => m.label === SESSION_ID && m.binary && m.base64 === b64),
          JSON.stringify(recorded));

    // The display publishes H.264 at 1280x720.
    let reply = await peer.request({type: 'publish', codec: 'H264', width: 1280, height: 720, frameRate: 30},
                                   ['published', 'error']);
    check('publish: replied', reply.type === 'published', JSON.stringify(reply));
    s = (await waitForOffers(page, 2)).s;
    const offer2 = offers(s)[1] ? offers(s)[1].message.params.sdp : '';
    const h264 = videoSections(offer2).map(codecsOf);
    check('publish: the new offer has one video section offering H.264 42001f mode 1 on 102 only',
          h264.length === 1 && h264[0].length === 1 && h264[0][0].pt === 102 && h264[0][0].name === 'H264/90000' &&
          /profile-level-id=42001f/.test(h264[0][0].fmtp) && /packetization-mode=1/.test(h264[0][0].fmtp),
          JSON.stringify(h264));
    let video = await waitForVideo(page, {width: 1280, height: 720});
    check('publish: H.264 1280x720 frames are decoded and keep coming', video.done && video.v.codec === 'video/H264' &&
          video.v.payloadType === 102, JSON.stringify(video.v));

    reply = await peer.request({type: 'resize', width: 640, height: 360}, ['resized', 'error']);
    video = await waitForVideo(page, {width: 640, height: 360});
    check('resize: decoded frames change to 640x360 without a new offer',
          reply.type === 'resized' && video.done && offers(await appState(page)).length === 2, JSON.stringify(video.v));

    // The server opens a channel labelled with the session id; touches then use it.
    reply = await peer.request({type: 'openChannel', label: SESSION_ID}, ['channelOpened', 'error']);
    const opened = await until(async () => {
      const st = await appState(page);
      return {done: st.channels.some((c) => c.pc === 'subscriber' && c.label === SESSION_ID && c.state === 'open'), s: st};
    }, 10000, 100);
    check('openChannel: the app sees the server-opened channel labelled with the session id',
          reply.type === 'channelOpened' && opened.done, JSON.stringify(opened.s.channels));
    await page.evaluate(([l, b]) => window.app.sendOnChannel('subscriber', l, b), [SESSION_ID, [...TOUCH].reverse()]);
    const b64r = Buffer.from([...TOUCH].reverse()).toString('base64');
    const onServerChannel = await peer.waitFor((m) => m.type === 'datachannelMessage' && m.pc === 'subscriber' &&
                                               m.label === SESSION_ID, 10000, 'touch').catch((e) => e);
    check('openChannel: bytes sent on it are recorded with its label', onServerChannel.base64 === b64r,
          String(onServerChannel.message || JSON.stringify(onServerChannel)));

    // The display leaves while the app holds its answer; it comes back with VP8 at once.
    await page.evaluate(() => window.app.holdOffers(true));
    reply = await peer.request({type: 'unpublish'}, ['unpublished', 'error']);
    await until(async () => ({done: (await appState(page)).heldOffers >= 1}), 10000, 100);
    reply = await peer.request({type: 'publish', codec: 'VP8', width: 640, height: 360, frameRate: 30},
                               ['published', 'error']);
    await sleep(1500);
    s = await appState(page);
    const inactive = offers(s)[2] ? offers(s)[2].message.params.sdp : '';
    check('unpublish: the next offer makes the video section a=inactive',
          videoSections(inactive).length === 1 && /a=inactive/.test(videoSections(inactive)[0]), inactive);
    check('renegotiation is held back until the previous offer is answered', offers(s).length === 3,
          `${offers(s).length} offers`);
    await page.evaluate(() => window.app.holdOffers(false));
    s = (await waitForOffers(page, 4)).s;
    const offer4 = offers(s)[3] ? offers(s)[3].message.params.sdp : '';
    const vp8 = videoSections(offer4).map(codecsOf);
    check('publish again: a new section offering VP8 on 96 only, the old one still inactive',
          vp8.length === 2 && /a=inactive/.test(videoSections(offer4)[0]) && vp8[1].length === 1 &&
          vp8[1][0].pt === 96 && vp8[1][0].name === 'VP8/90000', JSON.stringify(vp8));
    video = await waitForVideo(page, {width: 640, height: 360});
    check('publish again: VP8 640x360 frames are decoded', video.done && video.v.codec === 'video/VP8' &&
          video.v.payloadType === 96, JSON.stringify(video.v));

    // Error objects, silence, and a publisher renegotiation through "offer".
    const before = serverFrames(await appState(page)).length;
    await page.evaluate(() => window.app.send({method: 'trickle', params: {target: 0,
                                                                          candidate: {candidate: 'candidate:garbage',
                                                                                      sdpMid: '0', sdpMLineIndex: 0}}}));
    await page.evaluate(() => window.app.send({method: 'frobnicate', params: {}, id: 'unknown-method-id'}));
    reply = await peer.request({type: 'failNext', method: 'offer', code: 501, message: 'not now'}, ['armed', 'error']);
    const failedOffer = await page.evaluate(() => window.app.renegotiate());
    const goodOffer = await page.evaluate(() => window.app.renegotiate());
    await sleep(1000);
    s = await appState(page);
    const later = serverFrames(s).slice(before).filter((f) => f.message.method !== 'trickle');
    const zero = later.find((f) => f.message.error && f.message.id === 0);
    check('a failing notification gets an error object with "id":0', !!zero && typeof zero.message.error.code ===
          'number' && typeof zero.message.error.message === 'string', later.map((f) => f.text).join('\n'));
    check('an unknown method gets no reply', !later.some((f) => f.message.id === 'unknown-method-id'));
    check('failNext: the armed request gets the error object under its id',
          failedOffer.response.id === failedOffer.id && failedOffer.response.error &&
          failedOffer.response.error.code === 501 && failedOffer.response.error.message === 'not now',
          JSON.stringify(failedOffer.response));
    check('offer request: answered with the publisher\'s answer under its id',
          goodOffer.response.id === goodOffer.id && goodOffer.response.result &&
          goodOffer.response.result.type === 'answer', JSON.stringify(goodOffer.response).slice(0, 200));
    check('answers and trickles that succeed get no reply',
          later.length === 3 && later.filter((f) => f.message.id !== undefined).length === 3,
          later.map((f) => f.text.slice(0, 120)).join('\n'));
    check('the app met no error applying what the server sent', s.errors.length === 0, s.errors.join('\n'));

    // The server closes the socket.
    reply = await peer.request({type: 'closeClient', code: 4000, reason: 'bye'}, ['closingClient', 'error']);
    const closed = await until(async () => {
      const st = await appState(page);
      return {done: st.closes.length > 0, s: st};
    }, 10000, 100);
    await sleep(500);
    s = await appState(page);
    const gone = await peer.waitFor((m) => m.type === 'clientDisconnected', 5000, 'clientDisconnected').catch((e) => e);
    check('closeClient: the app sees exactly one close, with the code and reason',
          closed.done && s.closes.length === 1 && s.closes[0].code === 4000 && s.closes[0].reason === 'bye',
          JSON.stringify(s.closes));
    check('closeClient: the stand-in reports the client gone', gone.code === 4000, JSON.stringify(gone));
  } finally {
    await page.evaluate(() => window.app.close()).catch(() => {});
    await page.close().catch(() => {});
    const status = await peer.stop();
    check('the stand-in exits with 0 when its control client goes', status.code === 0, JSON.stringify(status));
  }
}

// A display already publishing when the app joins over plain ws: the first offer
// carries its VP8 track; a second client meanwhile is turned away; the app leaving is
// reported; an armed join fails under its id.
async function plainSession(browser, pagesPort) {
  const peer = await SfuPeer.start(['--host', HOST]);
  const page = await newApp(browser, pagesPort);
  const other = await newApp(browser, pagesPort);
  try {
    let reply = await peer.request({type: 'publish', codec: 'VP8', width: 640, height: 360, frameRate: 30},
                                   ['published', 'error']);
    const join = await page.evaluate(([u, sid]) => window.app.join(u, {sid: 'room-2', uid: 'user-2', sessionId: sid}),
                                     [peer.wsUrl, SESSION_ID]);
    const connected = peer.messages.find((m) => m.type === 'clientConnected');
    check('ws: plain upgrade on /ws', connected && connected.tls === false && connected.path === '/ws' &&
          join.response.result && join.response.result.type === 'answer', JSON.stringify(connected));
    const s = (await waitForOffers(page, 1)).s;
    const sections = videoSections(offers(s)[0].message.params.sdp).map(codecsOf);
    check('already published: the first offer carries the VP8 section', sections.length === 1 &&
          sections[0].length === 1 && sections[0][0].pt === 96, JSON.stringify(sections));
    const video = await waitForVideo(page, {width: 640, height: 360});
    check('already published: VP8 frames are decoded over plain ws', video.done, JSON.stringify(video.v));

    const refused = await other.evaluate(async (u) => {
      const ws = new WebSocket(u);
      return new Promise((resolve) => { ws.onclose = (e) => resolve(e.code); });
    }, peer.wsUrl);
    check('a second client while one is connected is closed with 1013', refused === 1013, String(refused));
    const wrongPath = await other.evaluate(async (u) => {
      const ws = new WebSocket(u.replace(/\/ws$/, '/nope'));
      return new Promise((resolve) => { ws.onclose = (e) => resolve(e.code); });
    }, peer.wsUrl);
    check('an upgrade on another path is refused', wrongPath === 1006, String(wrongPath));

    await page.evaluate(() => window.app.close());
    const gone = await peer.waitFor((m) => m.type === 'clientDisconnected', 5000, 'clientDisconnected').catch((e) => e);
    check('the app closing its socket is reported', !(gone instanceof Error), String(gone));

    reply = await peer.request({type: 'failNext', method: 'join', message: 'room is full'}, ['armed', 'error']);
    const again = await other.evaluate(([u, sid]) => window.app.join(u, {sid: 'room-2', uid: 'user-3', sessionId: sid}),
                                       [peer.wsUrl, SESSION_ID]);
    check('a new client after the first left is served; an armed join fails under its id',
          reply.type === 'armed' && again.response.id === again.id && again.response.error &&
          again.response.error.code === 500 && again.response.error.message === 'room is full',
          JSON.stringify(again.response));
    const bad = await peer.request({type: 'frobnicate'}, ['error']);
    check('an unknown control command gets an error reply', bad.type === 'error' && /frobnicate/.test(bad.message));
  } finally {
    for (const p of [page, other]) {
      await p.evaluate(() => window.app.close()).catch(() => {});
      await p.close().catch(() => {});
    }
    await peer.stop();
  }
}

async function main() {
  const started = Date.now();
  const server = await servePages(['/sfu_client.html', '/sfu_client.js']);
  const pagesPort = server.address().port;
  const browser = await launch({headless: true, name: 'sfu-app', args: ['--ignore-certificate-errors']});
  try {
    await tlsSession(browser, pagesPort);
    await plainSession(browser, pagesPort);
  } catch (e) {
    check('self-test ran to the end', false, e.stack || String(e));
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`# ${((Date.now() - started) / 1000).toFixed(1)} s`);
  finish();
}

main();
