// The receiving app's side of an SFU room, run in Chromium by sfu_selftest.js: a
// JSON-RPC signalling WebSocket, a publisher connection that offers on join (with the
// "ion-sfu" channel and a touch channel labelled with the session id) and a
// subscriber connection that answers every server offer. It logs every frame it
// gets so that the self-test can check order, shape and timing.
'use strict';

const CHANNEL_OPTIONS = {ordered: true, maxRetransmits: 30, protocol: 'sctp'};

let ws = null;
let pub = null;
let sub = null;
const frames = [];      // {t, text, message} from the server, in arrival order
const sentFrames = [];  // what this client sent
const closes = [];      // {code, reason} of every close of the signalling socket
const pending = {0: [], 1: []};
const requests = new Map();  // id -> resolve
const channels = [];    // {pc, label, dc}
const states = {publisher: [], subscriber: []};
let answerApplied = false;  // the join's answer is on the publisher
let holdOffers = false;
const heldOffers = [];
const offersAnswered = [];
const errors = [];

function uuid() {
  return crypto.randomUUID();
}

function sendFrame(object) {
  const text = JSON.stringify(object);
  sentFrames.push(text);
  ws.send(text);
}

function watch(pcName, dc) {
  dc.binaryType = 'arraybuffer';
  channels.push({pc: pcName, label: dc.label, dc});
}

function newPeer(name, target) {
  const pc = new RTCPeerConnection({iceServers: []});
  pc.onicecandidate = (e) => {
    if (!e.candidate || !e.candidate.candidate) return;
    sendFrame({method: 'trickle', params: {target, candidate: {candidate: e.candidate.candidate,
                                                              sdpMid: e.candidate.sdpMid,
                                                              sdpMLineIndex: e.candidate.sdpMLineIndex}}});
  };
  pc.onconnectionstatechange = () => states[name].push(pc.connectionState);
  return pc;
}

async function addRemoteCandidate(target, candidate) {
  const pc = target === 0 ? pub : sub;
  const ready = target === 0 ? answerApplied : !!sub.remoteDescription;
  if (!ready) {
    pending[target].push(candidate);
    return;
  }
  try {
    await pc.addIceCandidate(candidate);
  } catch (e) {
    errors.push(`addIceCandidate(${target}): ${e}`);
  }
}

async function flush(target) {
  const pc = target === 0 ? pub : sub;
  const queued = pending[target];
  pending[target] = [];
  for (const c of queued) {
    try {
      await pc.addIceCandidate(c);
    } catch (e) {
      errors.push(`queued addIceCandidate(${target}): ${e}`);
    }
  }
}

async function answerOffer(desc) {
  try {
    await sub.setRemoteDescription(desc);
    await flush(1);
    await sub.setLocalDescription(await sub.createAnswer());
    sendFrame({method: 'answer', params: {desc: {sdp: sub.localDescription.sdp, type: 'answer'}}});
    offersAnswered.push(desc.sdp);
  } catch (e) {
    errors.push(`answering an offer: ${e}`);
  }
}

// Offers are answered strictly in arrival order.
let offerChain = Promise.resolve();

function onFrame(text) {
  let message = null;
  try {
    message = JSON.parse(text);
  } catch (e) {
    errors.push(`not JSON: ${text}`);
  }
  frames.push({t: performance.now(), text, message});
  if (!message) return;
  if (message.method === 'offer') {
    if (holdOffers) heldOffers.push(message.params);
    else offerChain = offerChain.then(() => answerOffer(message.params));
  } else if (message.method === 'trickle') {
    addRemoteCandidate(message.params.target, message.params.candidate);
  } else if (message.id !== undefined && requests.has(message.id)) {
    const resolve = requests.get(message.id);
    requests.delete(message.id);
    resolve(message);
  }
}

function request(method, params) {
  const id = uuid();
  const reply = new Promise((resolve) => requests.set(id, resolve));
  sendFrame({method, params, id});
  return {id, reply};
}

async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} in ${ms} ms`)), ms); });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// A moving canvas, as a display's screen: every picture differs from the last.
function canvasTrack({width, height, frameRate}) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  let tick = 0;
  const stream = canvas.captureStream(0);
  const track = stream.getVideoTracks()[0];
  setInterval(() => {
    tick++;
    ctx.fillStyle = `hsl(${(tick * 3) % 360}, 40%, 30%)`;
    ctx.fillRect(0, 0, width, height);
    ctx.fillStyle = '#fff';
    ctx.font = `${Math.round(height / 12)}px sans-serif`;
    ctx.fillText(`frame ${tick}`, width / 3, height / 2);
    track.requestFrame();
  }, 1000 / frameRate);
  return {track, stream};
}

window.app = {
  // Opens the socket and joins; resolves with the join's response. With `publish`
  // ({width, height, frameRate, codec}) the publisher also sends a canvas in that codec,
  // as a display publishing its screen into a real server's room.
  async join(url, {sid, uid, sessionId, publish}) {
    pub = newPeer('publisher', 0);
    sub = newPeer('subscriber', 1);
    sub.ondatachannel = (e) => watch('subscriber', e.channel);
    watch('publisher', pub.createDataChannel('ion-sfu', CHANNEL_OPTIONS));
    if (sessionId) watch('publisher', pub.createDataChannel(sessionId, CHANNEL_OPTIONS));
    if (publish) {
      const {track, stream} = canvasTrack(publish);
      const transceiver = pub.addTransceiver(track, {direction: 'sendonly', streams: [stream]});
      const mime = `video/${publish.codec || 'H264'}`;
      const codecs = RTCRtpSender.getCapabilities('video').codecs.filter(
          (c) => c.mimeType === mime && (mime !== 'video/H264' || /packetization-mode=1/.test(c.sdpFmtpLine || '')));
      if (codecs.length) transceiver.setCodecPreferences(codecs);
    }
    ws = new WebSocket(url);
    ws.onmessage = (e) => onFrame(typeof e.data === 'string' ? e.data : '<binary>');
    ws.onclose = (e) => closes.push({code: e.code, reason: e.reason});
    await withTimeout(new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the signalling socket did not open'));
    }), 10000, 'open');
    await pub.setLocalDescription(await pub.createOffer());
    const {id, reply} = request('join', {sid, uid, offer: {sdp: pub.localDescription.sdp, type: 'offer'}});
    const response = await withTimeout(reply, 15000, 'join response');
    if (response.result) {
      await pub.setRemoteDescription(response.result);
      answerApplied = true;
      await flush(0);
    }
    return {id, response};
  },
  // A publisher renegotiation through an "offer" request.
  async renegotiate() {
    const offer = await pub.createOffer();
    await pub.setLocalDescription(offer);
    const {id, reply} = request('offer', {desc: {sdp: pub.localDescription.sdp, type: 'offer'}});
    const response = await withTimeout(reply, 15000, 'offer response');
    if (response.result) await pub.setRemoteDescription(response.result);
    else await pub.setLocalDescription({type: 'rollback'});
    return {id, response};
  },
  send(object) {
    sendFrame(object);
  },
  holdOffers(on) {
    holdOffers = on;
    if (!on) {
      for (const desc of heldOffers.splice(0)) offerChain = offerChain.then(() => answerOffer(desc));
    }
    return offerChain.then(() => true);
  },
  sendOnChannel(pc, label, bytes) {
    const entry = [...channels].reverse().find((c) => c.pc === pc && c.label === label);
    if (!entry || entry.dc.readyState !== 'open') throw new Error(`${pc} channel "${label}" is not open`);
    entry.dc.send(new Uint8Array(bytes));
  },
  // Inbound video of the newest receiving section (the one a new publication lands in).
  async video() {
    const live = sub.getTransceivers().filter((t) => t.receiver.track.kind === 'video' &&
                                                    (t.currentDirection === 'recvonly' || t.currentDirection === 'sendrecv'));
    const t = live[live.length - 1];
    if (!t) return null;
    const stats = await t.receiver.getStats();
    let out = null;
    const byId = new Map();
    stats.forEach((r) => byId.set(r.id, r));
    stats.forEach((r) => {
      if (r.type !== 'inbound-rtp') return;
      const codec = r.codecId ? byId.get(r.codecId) : null;
      out = {mid: t.mid, framesDecoded: r.framesDecoded || 0, frameWidth: r.frameWidth, frameHeight: r.frameHeight,
             codec: codec ? codec.mimeType : null, payloadType: codec ? codec.payloadType : null,
             sdpFmtpLine: codec ? codec.sdpFmtpLine : null};
    });
    return out;
  },
  state() {
    return {
      frames, sentFrames, closes, errors, states,
      offersAnswered: offersAnswered.length, heldOffers: heldOffers.length,
      channels: channels.map((c) => ({pc: c.pc, label: c.label, state: c.dc.readyState})),
      publisher: pub ? pub.connectionState : 'new', subscriber: sub ? sub.connectionState : 'new',
      socket: ws ? ws.readyState : -1,
    };
  },
  close() {
    if (ws) ws.close();
    if (pub) pub.close();
    if (sub) sub.close();
  },
};
