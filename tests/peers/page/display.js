// The display's side of the screen-sharing connection, run in Chromium by
// display_peer.js. Node hands it the sender's messages through window.peer.handle()
// and it answers through the exposed binding window.toSender().
'use strict';

const options = JSON.parse(new URLSearchParams(location.search).get('options') || '{}');
const send = (message) => window.toSender(message);

let pc = null;
let used = false;  // whether the current connection has had a description applied
let pendingCandidates = [];
const channels = new Map();  // label -> RTCDataChannel (the last one opened under a label)
let latency = null;
// Wall-clock time (Date.now()) the current connection's first video frame was shown.
let firstFrameAt = null;

function log(...args) {
  console.log('[display]', ...args);
}

function newConnection() {
  if (pc) pc.close();
  stopLatency();
  channels.clear();
  pendingCandidates = [];
  used = false;
  firstFrameAt = null;
  pc = new RTCPeerConnection({iceServers: []});
  const current = pc;
  current.onicecandidate = (e) => {
    if (current !== pc || !e.candidate || !e.candidate.candidate) return;
    send({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
          sdpMLineIndex: e.candidate.sdpMLineIndex});
  };
  current.onconnectionstatechange = () => {
    if (current !== pc) return;
    send({type: 'connectionState', state: current.connectionState});
  };
  current.ontrack = (e) => {
    if (e.track.kind === 'audio') {
      // Played, so that Chromium decodes it and its stats carry the audio level.
      const audio = new Audio();
      audio.srcObject = new MediaStream([e.track]);
      audio.play().catch((err) => log('audio play failed', String(err)));
      return;
    }
    if (e.track.kind !== 'video') return;
    const video = document.getElementById('remote');
    video.srcObject = e.streams[0] || new MediaStream([e.track]);
    video.play().catch((err) => log('play failed', String(err)));
    video.requestVideoFrameCallback(() => {
      if (current === pc && firstFrameAt === null) firstFrameAt = Date.now();
    });
    if (options.measureLatency) startLatency();
  };
  current.ondatachannel = (e) => {
    const dc = e.channel;
    dc.binaryType = 'arraybuffer';
    channels.set(dc.label, dc);
    const report = (state) => { if (current === pc) send({type: 'datachannel', label: dc.label, state}); };
    dc.onopen = () => report('open');
    dc.onclose = () => report('closed');
    dc.onmessage = (m) => {
      if (current !== pc) return;
      if (typeof m.data === 'string') {
        send({type: 'datachannelMessage', label: dc.label, binary: false, text: m.data});
      } else {
        send({type: 'datachannelMessage', label: dc.label, binary: true, base64: toBase64(new Uint8Array(m.data))});
      }
    };
    if (dc.readyState === 'open') report('open');
  };
  return current;
}

// With --refuse-h264 the display does not decode H.264: it takes it out of what it
// is willing to receive, so the answer (or its own offer) lists the other codecs only.
function applyReceivePreferences(connection) {
  if (!options.refuseH264) return;
  const caps = RTCRtpReceiver.getCapabilities('video');
  const codecs = caps.codecs.filter((c) => c.mimeType.toLowerCase() !== 'video/h264');
  for (const t of connection.getTransceivers()) {
    if (t.receiver.track && t.receiver.track.kind === 'video' && !t.stopped) t.setCodecPreferences(codecs);
  }
}

async function flushCandidates() {
  const queued = pendingCandidates;
  pendingCandidates = [];
  for (const c of queued) {
    try {
      await pc.addIceCandidate(c);
    } catch (e) {
      log('dropped a queued candidate:', String(e));
    }
  }
}

async function onOffer(message) {
  // Candidates may overtake the offer they belong to; keep them for the new connection.
  const early = pendingCandidates;
  if (!pc || used) newConnection();
  pendingCandidates = early;
  used = true;
  await pc.setRemoteDescription({type: 'offer', sdp: message.sdp});
  await flushCandidates();
  applyReceivePreferences(pc);
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  return {type: 'answer', sdp: pc.localDescription.sdp};
}

async function onAnswer(message) {
  if (!pc) throw new Error('no offer was made');
  await pc.setRemoteDescription({type: 'answer', sdp: message.sdp});
  await flushCandidates();
  return null;
}

async function onMakeOffer() {
  newConnection();
  used = true;
  pc.addTransceiver('video', {direction: 'recvonly'});
  applyReceivePreferences(pc);
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  return {type: 'offer', sdp: pc.localDescription.sdp};
}

async function onCandidate(message) {
  const candidate = {candidate: message.candidate, sdpMid: message.sdpMid, sdpMLineIndex: message.sdpMLineIndex};
  if (!pc || !pc.remoteDescription) {
    pendingCandidates.push(candidate);
    return null;
  }
  await pc.addIceCandidate(candidate);
  return null;
}

function pick(report, names) {
  const out = {};
  for (const n of names) if (report[n] !== undefined) out[n] = report[n];
  return out;
}

async function onGetStats() {
  const result = {type: 'stats', video: null, audio: null, connectionState: pc ? pc.connectionState : 'new',
                  iceConnectionState: pc ? pc.iceConnectionState : 'new',
                  dataChannels: [...channels.values()].filter((c) => c.readyState === 'open').map((c) => c.label)};
  if (!pc) return result;
  const stats = await pc.getStats();
  const byId = new Map();
  stats.forEach((r) => byId.set(r.id, r));
  const inboundFields = ['framesPerSecond', 'framesDecoded', 'framesReceived', 'framesDropped', 'keyFramesDecoded',
                         'frameWidth', 'frameHeight', 'qpSum', 'bytesReceived', 'packetsReceived', 'packetsLost',
                         'jitter', 'jitterBufferDelay', 'jitterBufferTargetDelay', 'jitterBufferEmittedCount', 'totalDecodeTime',
                         'totalInterFrameDelay', 'nackCount', 'pliCount', 'firCount', 'decoderImplementation',
                         'totalSamplesReceived', 'audioLevel', 'totalAudioEnergy', 'totalSamplesDuration',
                         'timestamp', 'ssrc'];
  stats.forEach((r) => {
    if (r.type !== 'inbound-rtp' || (r.kind !== 'video' && r.kind !== 'audio')) return;
    const entry = pick(r, inboundFields);
    const codec = r.codecId ? byId.get(r.codecId) : null;
    if (codec) {
      entry.codec = codec.mimeType;
      if (codec.sdpFmtpLine) entry.sdpFmtpLine = codec.sdpFmtpLine;
      entry.payloadType = codec.payloadType;
    }
    if (!result[r.kind] || (entry.bytesReceived || 0) > (result[r.kind].bytesReceived || 0)) result[r.kind] = entry;
  });
  stats.forEach((r) => {
    if (r.type === 'transport' && r.selectedCandidatePairId) {
      const pair = byId.get(r.selectedCandidatePairId);
      if (pair) {
        const local = byId.get(pair.localCandidateId);
        const remote = byId.get(pair.remoteCandidateId);
        result.selectedPair = {local: local ? local.address : null, remote: remote ? remote.address : null,
                               localPort: local ? local.port : null, remotePort: remote ? remote.port : null,
                               currentRoundTripTime: pair.currentRoundTripTime};
      }
    }
  });
  if (latency) result.latency = latencySummary();
  result.firstFrameAt = firstFrameAt;
  return result;
}

async function onSendEvent(message) {
  const label = message.label || 'pc-dc';
  const dc = channels.get(label);
  if (!dc || dc.readyState !== 'open') throw new Error(`data channel "${label}" is not open`);
  if (message.base64 !== undefined) dc.send(fromBase64(message.base64));
  else dc.send(String(message.text));
  return {type: 'sent'};
}

async function onClose() {
  if (pc) pc.close();
  stopLatency();
  return {type: 'closed'};
}

// --- Capture-to-decode latency -------------------------------------------------
// The sender's screen shows the wall-clock time as two identical rows of 48 blocks
// (32x32 px each at 1920 px width, white = 1, most significant bit first) at its top
// left. Each decoded frame's rows are read from the luma plane; when both rows agree,
// now - value is one latency sample.
const STRIP = {bits: 48, block: 32, rows: 2, width: 1920};

function startLatency() {
  stopLatency();
  const video = document.getElementById('remote');
  const stream = video.srcObject;
  const track = stream && stream.getVideoTracks()[0];
  if (!track) return;
  const clone = track.clone();
  const processor = new MediaStreamTrackProcessor({track: clone});
  const reader = processor.readable.getReader();
  // timeline: [arrival ms, strip value or null] per decoded frame, kept while asked for
  // (freezes and the age of each picture shown, e.g. while the link is impaired).
  latency = {samples: [], frames: 0, unreadable: 0, reader, clone, buffer: null, timeline: options.timeline ? [] : null};
  const state = latency;
  (async () => {
    for (;;) {
      let result;
      try {
        result = await reader.read();
      } catch (e) {
        break;
      }
      if (result.done || state !== latency) {
        if (result.value) result.value.close();
        break;
      }
      const frame = result.value;
      const now = Date.now();
      try {
        const value = await readStrip(frame, state);
        state.frames++;
        if (state.timeline) state.timeline.push([now, value]);
        if (value === null) state.unreadable++;
        else state.samples.push(now - value);
      } catch (e) {
        state.unreadable++;
      } finally {
        frame.close();
      }
    }
  })();
}

function stopLatency() {
  if (!latency) return;
  try { latency.reader.cancel(); } catch (e) { /* already closed */ }
  latency.clone.stop();
  latency = null;
}

async function readStrip(frame, state) {
  const scale = frame.displayWidth / STRIP.width;
  const height = Math.min(frame.codedHeight, Math.ceil(STRIP.block * STRIP.rows * scale / 2) * 2 + 2);
  const width = Math.min(frame.codedWidth, Math.ceil(STRIP.block * STRIP.bits * scale / 2) * 2 + 2);
  const rect = {x: 0, y: 0, width, height};
  if (!frame.format) return null;
  const size = frame.allocationSize({rect});
  if (!state.buffer || state.buffer.length < size) state.buffer = new Uint8Array(size);
  const layout = await frame.copyTo(state.buffer, {rect});
  const luma = layout[0];
  const rgb = frame.format.startsWith('RGB') || frame.format.startsWith('BGR');
  const values = [];
  for (let row = 0; row < STRIP.rows; ++row) {
    let value = 0;
    const y = Math.floor((row + 0.5) * STRIP.block * scale);
    for (let bit = 0; bit < STRIP.bits; ++bit) {
      const x = Math.floor((bit + 0.5) * STRIP.block * scale);
      const level = rgb ? state.buffer[luma.offset + y * luma.stride + x * 4 + 1]
                        : state.buffer[luma.offset + y * luma.stride + x];
      value = value * 2 + (level > 128 ? 1 : 0);
    }
    values.push(value);
  }
  if (values.some((v) => v !== values[0])) return null;
  const age = Date.now() - values[0];
  if (age < -1000 || age > 60000) return null;
  return values[0];
}

function percentile(sorted, p) {
  if (!sorted.length) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function latencySummary() {
  const sorted = [...latency.samples].sort((a, b) => a - b);
  const mean = sorted.length ? sorted.reduce((a, b) => a + b, 0) / sorted.length : null;
  return {count: sorted.length, frames: latency.frames, unreadable: latency.unreadable,
          p50: percentile(sorted, 50), p95: percentile(sorted, 95), mean};
}

async function onMeasureLatency(message) {
  options.measureLatency = message.on !== false;
  if (message.timeline !== undefined) options.timeline = !!message.timeline;
  if (!options.measureLatency) stopLatency();
  else if (!latency || message.reset) startLatency();
  const reply = {type: 'latency', ...(latency ? latencySummary() : {count: 0})};
  if (latency && latency.timeline && message.takeTimeline) {
    reply.timeline = latency.timeline;
    latency.timeline = [];
  }
  return reply;
}

// The colours of the shown picture at points given as fractions of its width and height.
async function onPixels(message) {
  const video = document.getElementById('remote');
  if (!video.videoWidth) throw new Error('no picture');
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(video, 0, 0);
  const colours = (message.points || []).map(([fx, fy]) => {
    const x = Math.min(canvas.width - 1, Math.floor(fx * canvas.width));
    const y = Math.min(canvas.height - 1, Math.floor(fy * canvas.height));
    const [r, g, b] = context.getImageData(x, y, 1, 1).data;
    return [r, g, b];
  });
  return {type: 'pixels', width: canvas.width, height: canvas.height, colours};
}

const handlers = {
  offer: onOffer,
  pixels: onPixels,
  answer: onAnswer,
  candidate: onCandidate,
  makeOffer: onMakeOffer,
  getStats: onGetStats,
  sendEvent: onSendEvent,
  close: onClose,
  measureLatency: onMeasureLatency,
};

window.peer = {
  async handle(message) {
    const handler = handlers[message.type];
    if (!handler) return {type: 'error', message: `unknown message type "${message.type}"`};
    try {
      return await handler(message);
    } catch (e) {
      return {type: 'error', message: `${message.type}: ${e && e.message ? e.message : e}`};
    }
  },
};
