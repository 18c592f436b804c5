// The media side of the SFU stand-in, run in Chromium by sfu_peer.js: the server's
// two peer connections towards one client (one answering the client's publisher,
// one offering to the client's subscriber) and the canvas that plays the display
// publishing its screen into the room. Node calls window.sfu.* and hears back
// through the exposed binding window.toNode().
'use strict';

const toNode = (message) => window.toNode(message);
const TARGET_PUBLISHER = 0;
const TARGET_SUBSCRIBER = 1;
// The payload types the real server uses for the codecs a display may publish.
const CODECS = {
  H264: {mimeType: 'video/H264', payloadType: 102,
         match: (c) => /profile-level-id=42001f/.test(c.sdpFmtpLine || '') &&
                       /packetization-mode=1/.test(c.sdpFmtpLine || '')},
  VP8: {mimeType: 'video/VP8', payloadType: 96, match: () => true},
  VP9: {mimeType: 'video/VP9', payloadType: 98, match: (c) => /profile-id=0/.test(c.sdpFmtpLine || '')},
};

let session = null;
let nextSessionNumber = 1;
// As the real server when it forwards the publisher's keyframe before its transport
// towards the client is ready: the first keyframe a client's session would get never
// leaves, and the pictures that depend on it follow as usual, so the client has
// nothing to decode until it asks for a keyframe. Applies to the sessions of clients
// that join from then on.
let loseFirstKeyframe = false;
// The display's track outlives a client's session: a client that joins later finds it.
let publication = null;  // {codec, width, height, frameRate, canvas, stream, timer}
const received = [];

function event(body) {
  toNode({kind: 'event', event: body});
}

function watchChannel(s, pcName, dc) {
  dc.binaryType = 'arraybuffer';
  s.channels.push({pc: pcName, dc});
  const report = (state) => { if (session === s) event({type: 'datachannel', pc: pcName, label: dc.label, state}); };
  dc.onopen = () => report('open');
  dc.onclose = () => report('closed');
  dc.onmessage = (m) => {
    if (session !== s) return;
    const entry = typeof m.data === 'string'
      ? {pc: pcName, label: dc.label, binary: false, text: m.data}
      : {pc: pcName, label: dc.label, binary: true, base64: toBase64(new Uint8Array(m.data))};
    received.push(entry);
    event({type: 'datachannelMessage', ...entry});
  };
  if (dc.readyState === 'open') report('open');
}

function newPeerConnection(s, target, name) {
  // Encoded streams on every connection: a sender without them still plays, and the
  // subscriber's may drop pictures (loseFirstKeyframe).
  const pc = new RTCPeerConnection({iceServers: [], encodedInsertableStreams: true});
  pc.onicecandidate = (e) => {
    // An empty candidate marks the end of gathering: the real server never sends one.
    if (session !== s || !e.candidate || !e.candidate.candidate) return;
    s.gathered[target]++;
    toNode({kind: 'candidate', target, candidate: e.candidate.candidate});
  };
  pc.onconnectionstatechange = () => {
    if (session === s) event({type: 'connectionState', pc: name, state: pc.connectionState});
  };
  return pc;
}

function closeSession() {
  if (!session) return;
  const s = session;
  session = null;
  s.publisher.close();
  s.subscriber.close();
}

// Passes the sender's encoded pictures on, but for the first keyframe when the session
// loses it.
function pipeEncoded(s, sender) {
  const {readable, writable} = sender.createEncodedStreams();
  let lose = s.loseFirstKeyframe;
  readable.pipeThrough(new TransformStream({
    transform(frame, controller) {
      if (lose && frame.type === 'key') {
        lose = false;
        s.keyframesLost++;
        return;
      }
      controller.enqueue(frame);
    },
  })).pipeTo(writable).catch(() => {});
}

async function attachTrack(s) {
  const p = publication;
  const track = p.stream.getVideoTracks()[0];
  const transceiver = s.subscriber.addTransceiver(track, {direction: 'sendonly', streams: [p.stream]});
  pipeEncoded(s, transceiver.sender);
  // A client that joins while the display is paused finds its track quiet.
  if (p.paused) await transceiver.sender.replaceTrack(null);
  const wanted = CODECS[p.codec];
  const codec = RTCRtpSender.getCapabilities('video').codecs.find((c) => c.mimeType === wanted.mimeType && wanted.match(c));
  if (!codec) throw new Error(`Chromium cannot send ${p.codec}`);
  // One codec per video section, as the server forwards the publisher's codec only.
  transceiver.setCodecPreferences([codec]);
  // Keep the size the test asked for: without this Chromium starts small and scales
  // up as its bandwidth estimate grows.
  const params = transceiver.sender.getParameters();
  params.degradationPreference = 'maintain-resolution';
  try {
    await transceiver.sender.setParameters(params);
  } catch (e) {
    console.log(`degradationPreference refused: ${e}`);
  }
  s.transceivers.push({transceiver, codec: p.codec});
}

// Rewrites each video section's single payload type to the number the real server
// uses, should Chromium have picked another one.
function fixPayloadTypes(sdp, s) {
  const sections = sdp.split(/(?=\r\nm=)/);
  let videoIndex = 0;
  return sections.map((section) => {
    const m = section.match(/^(?:\r\n)?m=video \d+ [A-Z/]+ (\d+)/);
    if (!m) return section;
    const entry = s.transceivers[videoIndex++];
    if (!entry) return section;
    const want = CODECS[entry.codec].payloadType;
    const have = Number(m[1]);
    if (have === want) return section;
    return section.replace(new RegExp(`(m=video \\d+ [A-Z/]+ )${have}\\b`), `$1${want}`)
                  .replace(new RegExp(`(a=(?:rtpmap|fmtp|rtcp-fb):)${have}\\b`, 'g'), `$1${want}`);
  }).join('');
}

function makeCanvas(width, height, frameRate) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  let tick = 0;
  const draw = () => {
    tick++;
    const w = canvas.width;
    const h = canvas.height;
    ctx.fillStyle = `hsl(${(tick * 3) % 360}, 40%, 30%)`;
    ctx.fillRect(0, 0, w, h);
    for (let i = 0; i < 12; ++i) {
      ctx.fillStyle = `hsl(${(i * 30 + tick) % 360}, 80%, 60%)`;
      ctx.fillRect((tick * (4 + i) + i * 97) % w, (i * h) / 12, w / 8, h / 14);
    }
    ctx.fillStyle = '#fff';
    ctx.font = `${Math.round(h / 12)}px sans-serif`;
    ctx.fillText(`frame ${tick}`, w / 3, h / 2);
  };
  // Each picture is handed to the track when drawn, on a clock that catches up. Drawn
  // from a setInterval into captureStream(30), the stream carried 25-28.5 pictures a
  // second at 1080p while the encoder reported no limit.
  const stream = canvas.captureStream(0);
  const track = stream.getVideoTracks()[0];
  const period = 1000 / frameRate;
  const timer = {id: 0};
  let due = performance.now();
  const next = () => {
    draw();
    track.requestFrame();
    due += period;
    const now = performance.now();
    if (due < now - period) due = now;  // stalled for long: start again, no burst
    timer.id = setTimeout(next, Math.max(0, due - now));
  };
  next();
  return {canvas, stream, timer};
}

function stopPublication() {
  if (!publication) return;
  clearTimeout(publication.timer.id);
  publication.stream.getTracks().forEach((t) => t.stop());
  publication.canvas.remove();
  publication = null;
}

async function waitForCandidate(s, target, ms) {
  const end = Date.now() + ms;
  while (s.gathered[target] === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
}

window.sfu = {
  // A new client: fresh connections; the server opens its "ion-sfu" channel towards
  // the subscriber, and the display's track is there if it already publishes.
  async reset() {
    closeSession();
    const s = {number: nextSessionNumber++, gathered: {[TARGET_PUBLISHER]: 0, [TARGET_SUBSCRIBER]: 0},
               pending: {[TARGET_PUBLISHER]: [], [TARGET_SUBSCRIBER]: []}, channels: [], transceivers: [],
               loseFirstKeyframe, keyframesLost: 0};
    session = s;
    s.publisher = newPeerConnection(s, TARGET_PUBLISHER, 'publisher');
    s.subscriber = newPeerConnection(s, TARGET_SUBSCRIBER, 'subscriber');
    s.publisher.ondatachannel = (e) => watchChannel(s, 'publisher', e.channel);
    s.subscriber.ondatachannel = (e) => watchChannel(s, 'subscriber', e.channel);
    watchChannel(s, 'subscriber', s.subscriber.createDataChannel('ion-sfu'));
    if (publication) await attachTrack(s);
    return s.number;
  },
  close() {
    closeSession();
  },
  setLoseFirstKeyframe(on) {
    loseFirstKeyframe = !!on;
  },
  // The client's publisher offer (join or renegotiation): answer it. Returns how many
  // publisher candidates exist by then, waiting briefly for the first one so that some
  // reach the client ahead of the answer.
  async answerPublisher(sdp) {
    const s = session;
    if (!s) throw new Error('no session');
    await s.publisher.setRemoteDescription({type: 'offer', sdp});
    await flush(s, TARGET_PUBLISHER);
    await s.publisher.setLocalDescription(await s.publisher.createAnswer());
    await waitForCandidate(s, TARGET_PUBLISHER, 2000);
    return {sdp: s.publisher.localDescription.sdp, candidates: s.gathered[TARGET_PUBLISHER]};
  },
  async offerSubscriber() {
    const s = session;
    if (!s) throw new Error('no session');
    const offer = await s.subscriber.createOffer();
    await s.subscriber.setLocalDescription({type: 'offer', sdp: fixPayloadTypes(offer.sdp, s)});
    await waitForCandidate(s, TARGET_SUBSCRIBER, 2000);
    return {sdp: s.subscriber.localDescription.sdp, candidates: s.gathered[TARGET_SUBSCRIBER]};
  },
  async subscriberAnswer(sdp) {
    const s = session;
    if (!s) throw new Error('no session');
    await s.subscriber.setRemoteDescription({type: 'answer', sdp});
    await flush(s, TARGET_SUBSCRIBER);
  },
  async addCandidate(target, candidate) {
    const s = session;
    if (!s) throw new Error('no session');
    if (target !== TARGET_PUBLISHER && target !== TARGET_SUBSCRIBER) throw new Error(`unknown target ${target}`);
    const pc = target === TARGET_PUBLISHER ? s.publisher : s.subscriber;
    if (!pc.remoteDescription) {
      s.pending[target].push(candidate);
      return;
    }
    await pc.addIceCandidate(candidate);
  },
  // Returns whether the client's subscriber needs a new offer.
  async publish({codec = 'H264', width = 1280, height = 720, frameRate = 30} = {}) {
    if (!CODECS[codec]) throw new Error(`codec must be "H264" or "VP8", not "${codec}"`);
    if (publication) throw new Error('the display already publishes; unpublish first');
    publication = {codec, width, height, frameRate, ...makeCanvas(width, height, frameRate)};
    if (!session) return false;
    await attachTrack(session);
    return true;
  },
  async unpublish() {
    if (!publication) throw new Error('nothing is published');
    stopPublication();
    if (!session) return false;
    // The display left: its section stays in the subscriber's description, inactive.
    for (const {transceiver} of session.transceivers) {
      if (transceiver.direction !== 'inactive') {
        await transceiver.sender.replaceTrack(null);
        transceiver.direction = 'inactive';
      }
    }
    return true;
  },
  // The display's sender goes quiet without leaving (a still slide, a paused
  // publisher): no RTP at all until resume; the connection and its RTCP go on.
  async pause() {
    if (!publication) throw new Error('nothing is published');
    publication.paused = true;
    if (!session) return;
    for (const {transceiver} of session.transceivers) {
      if (transceiver.direction !== 'inactive') await transceiver.sender.replaceTrack(null);
    }
  },
  async resume() {
    if (!publication) throw new Error('nothing is published');
    publication.paused = false;
    if (!session) return;
    const track = publication.stream.getVideoTracks()[0];
    for (const {transceiver} of session.transceivers) {
      if (transceiver.direction !== 'inactive' && !transceiver.sender.track) await transceiver.sender.replaceTrack(track);
    }
  },
  resize({width, height}) {
    if (!publication) throw new Error('nothing is published');
    if (!(width > 0 && height > 0)) throw new Error('width and height must be positive');
    publication.canvas.width = width;
    publication.canvas.height = height;
    publication.width = width;
    publication.height = height;
  },
  openChannel(label) {
    const s = session;
    if (!s) throw new Error('no client has joined');
    watchChannel(s, 'subscriber', s.subscriber.createDataChannel(String(label)));
  },
  send({label, base64, text}) {
    const s = session;
    if (!s) throw new Error('no client has joined');
    const entry = [...s.channels].reverse().find((c) => c.dc.label === label && c.dc.readyState === 'open');
    if (!entry) throw new Error(`data channel "${label}" is not open`);
    if (base64 !== undefined) entry.dc.send(fromBase64(base64));
    else entry.dc.send(String(text));
  },
  messages() {
    return received;
  },
  async stats() {
    const s = session;
    const out = {publication: publication ? {codec: publication.codec, width: publication.width,
                                             height: publication.height, frameRate: publication.frameRate} : null};
    if (!s) return out;
    out.publisher = {connectionState: s.publisher.connectionState, signalingState: s.publisher.signalingState};
    out.subscriber = {connectionState: s.subscriber.connectionState, signalingState: s.subscriber.signalingState};
    out.dataChannels = s.channels.filter((c) => c.dc.readyState === 'open').map((c) => ({pc: c.pc, label: c.dc.label}));
    const stats = await s.subscriber.getStats();
    const byId = new Map();
    stats.forEach((r) => byId.set(r.id, r));
    out.video = [];
    stats.forEach((r) => {
      if (r.type !== 'outbound-rtp' || r.kind !== 'video') return;
      const codec = r.codecId ? byId.get(r.codecId) : null;
      out.video.push({mid: r.mid, codec: codec ? codec.mimeType : null, payloadType: codec ? codec.payloadType : null,
                      frameWidth: r.frameWidth, frameHeight: r.frameHeight, framesEncoded: r.framesEncoded,
                      framesPerSecond: r.framesPerSecond, bytesSent: r.bytesSent,
                      encoderImplementation: r.encoderImplementation,
                      qualityLimitationReason: r.qualityLimitationReason,
                      qualityLimitationDurations: r.qualityLimitationDurations,
                      totalEncodeTime: r.totalEncodeTime, keyFramesEncoded: r.keyFramesEncoded,
                      pliCount: r.pliCount, firCount: r.firCount, keyframesLost: s.keyframesLost});
    });
    return out;
  },
};

async function flush(s, target) {
  const pc = target === TARGET_PUBLISHER ? s.publisher : s.subscriber;
  const queued = s.pending[target];
  s.pending[target] = [];
  for (const c of queued) {
    try {
      await pc.addIceCandidate(c);
    } catch (e) {
      console.log(`dropped a queued candidate: ${e}`);
    }
  }
}
