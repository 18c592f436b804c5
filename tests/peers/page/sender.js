// A reference sender run in Chromium: shares a canvas with moving content (or the X
// screen through getDisplayMedia) to the display peer, with the "pc-dc" data channel
// the display uses for touch-back. Used by selftest.js and the sharing benchmark.
'use strict';

const toDisplay = (message) => window.toDisplay(message);

let pc = null;
let dc = null;
let stream = null;
let drawTimer = null;
const received = [];
const states = [];

// The latency strip: the wall-clock time in ms as two identical rows of 48 blocks,
// white = 1, most significant bit first, 32 px blocks at 1920 px width.
function drawStrip(ctx, width, now) {
  const block = 32 * width / 1920;
  for (let row = 0; row < 2; ++row) {
    let value = now;
    for (let bit = 47; bit >= 0; --bit) {
      const one = value % 2 === 1;
      value = Math.floor(value / 2);
      ctx.fillStyle = one ? '#fff' : '#000';
      ctx.fillRect(bit * block, row * block, Math.ceil(block), Math.ceil(block));
    }
  }
}

function canvasStream(width, height, frameRate) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  let tick = 0;
  const draw = () => {
    tick++;
    ctx.fillStyle = `hsl(${(tick * 3) % 360}, 40%, 30%)`;
    ctx.fillRect(0, 0, width, height);
    for (let i = 0; i < 12; ++i) {
      ctx.fillStyle = `hsl(${(i * 30 + tick) % 360}, 80%, 60%)`;
      const x = (tick * (4 + i) + i * 97) % width;
      const y = (i * height) / 12;
      ctx.fillRect(x, y, width / 8, height / 14);
    }
    ctx.fillStyle = '#fff';
    ctx.font = `${Math.round(height / 12)}px sans-serif`;
    ctx.fillText(`frame ${tick}`, width / 3, height / 2);
    drawStrip(ctx, width, Date.now());
  };
  draw();
  drawTimer = setInterval(draw, 1000 / frameRate);
  return canvas.captureStream(frameRate);
}

function preferCodecs(order) {
  const caps = RTCRtpSender.getCapabilities('video');
  const rank = (c) => {
    const i = order.indexOf(c.mimeType.toLowerCase());
    return i < 0 ? order.length : i;
  };
  const codecs = caps.codecs.map((c, i) => ({c, i})).sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i).map((e) => e.c);
  for (const t of pc.getTransceivers()) {
    if (t.sender.track && t.sender.track.kind === 'video') t.setCodecPreferences(codecs);
  }
}

function newConnection() {
  if (pc) pc.close();
  pc = new RTCPeerConnection({iceServers: []});
  const current = pc;
  current.onicecandidate = (e) => {
    if (current !== pc || !e.candidate || !e.candidate.candidate) return;
    toDisplay({type: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
               sdpMLineIndex: e.candidate.sdpMLineIndex});
  };
  current.onconnectionstatechange = () => states.push(current.connectionState);
}

function openDataChannel() {
  // The display's touch-back channel: ordered, reliable, "sctp" protocol, negotiated in-band.
  dc = pc.createDataChannel('pc-dc', {ordered: true, protocol: 'sctp'});
  dc.binaryType = 'arraybuffer';
  dc.onmessage = (m) => {
    if (typeof m.data === 'string') received.push({binary: false, text: m.data});
    else received.push({binary: true, hex: [...new Uint8Array(m.data)].map((b) => b.toString(16).padStart(2, '0')).join(' ')});
  };
}

async function capture(options) {
  if (stream) return stream;
  if (options.source === 'screen') {
    stream = await navigator.mediaDevices.getDisplayMedia({
      video: {width: options.width, height: options.height, frameRate: options.frameRate}, audio: false});
  } else {
    stream = canvasStream(options.width || 1280, options.height || 720, options.frameRate || 30);
  }
  const track = stream.getVideoTracks()[0];
  if (options.contentHint) track.contentHint = options.contentHint;
  return stream;
}

// Like the app's connector, keep the resolution: Chromium would otherwise start at
// 320x180 and scale up as its bandwidth estimate grows.
async function setDegradation(preference) {
  const s = pc.getSenders().find((x) => x.track && x.track.kind === 'video');
  if (!s) return;
  const p = s.getParameters();
  p.degradationPreference = preference;
  try {
    await s.setParameters(p);
  } catch (e) {
    console.log(`degradationPreference ${preference} refused: ${e}`);
  }
}

window.sender = {
  async offer(options = {}) {
    newConnection();
    openDataChannel();
    const s = await capture(options);
    for (const track of s.getTracks()) pc.addTrack(track, s);
    preferCodecs(options.codecs || ['video/h264', 'video/vp8', 'video/vp9']);
    if (options.degradationPreference !== null) await setDegradation(options.degradationPreference || 'maintain-resolution');
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    return pc.localDescription.sdp;
  },
  async answer(sdp, options = {}) {
    newConnection();
    const s = await capture(options);
    await pc.setRemoteDescription({type: 'offer', sdp});
    const transceiver = pc.getTransceivers().find((t) => t.receiver.track.kind === 'video');
    await transceiver.sender.replaceTrack(s.getVideoTracks()[0]);
    transceiver.direction = 'sendonly';
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    return pc.localDescription.sdp;
  },
  async setAnswer(sdp) {
    await pc.setRemoteDescription({type: 'answer', sdp});
  },
  async addCandidate(c) {
    await pc.addIceCandidate(c);
  },
  async setBitrate(bps) {
    const s = pc.getSenders().find((x) => x.track && x.track.kind === 'video');
    const p = s.getParameters();
    if (!p.encodings || !p.encodings.length) p.encodings = [{}];
    p.encodings[0].maxBitrate = bps;
    await s.setParameters(p);
  },
  async outbound() {
    const stats = await pc.getStats();
    let out = null;
    let sourceFrames = null;
    stats.forEach((r) => {
      if (r.type === 'outbound-rtp' && r.kind === 'video') {
        out = {framesEncoded: r.framesEncoded, framesSent: r.framesSent, framesPerSecond: r.framesPerSecond,
               frameWidth: r.frameWidth, frameHeight: r.frameHeight, bytesSent: r.bytesSent, qpSum: r.qpSum,
               encoderImplementation: r.encoderImplementation, qualityLimitationReason: r.qualityLimitationReason,
               targetBitrate: r.targetBitrate, nackCount: r.nackCount, retransmittedBytesSent: r.retransmittedBytesSent,
               timestamp: r.timestamp};
      }
      // Pictures the capturer handed to the encoder: tells a slow capture from a slow encoder.
      if (r.type === 'media-source' && r.kind === 'video') sourceFrames = r.frames;
    });
    if (out) out.sourceFrames = sourceFrames;
    return out;
  },
  state() {
    return {connectionState: pc ? pc.connectionState : 'new', states, dataChannel: dc ? dc.readyState : null,
            received};
  },
  stop() {
    if (drawTimer) clearInterval(drawTimer);
    if (stream) stream.getTracks().forEach((t) => t.stop());
    if (pc) pc.close();
  },
};
