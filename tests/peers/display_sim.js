#!/usr/bin/env node
'use strict';
// The simulated display: the display's side of the display channel (a secure
// WebSocket on port 5100 of the display's address) together with the display
// peer's Chromium page as its media side. It checks every frame the app writes,
// plays a default script so that a session can simply run, and lets a test drive
// and inspect it over a control WebSocket on 127.0.0.1. Protocol: README.md.
//
//   node display_sim.js [--config <json>]
//
// Prints "display-sim ready <control-port> <channel-port>" once everything listens. Exits with 0
// when its control client disconnects or on SIGTERM/SIGINT, with 1 when Chromium dies.
const crypto = require('crypto');
const http = require('http');
const https = require('https');
const {WebSocket, WebSocketServer} = require('ws');
const {makeCertificate} = require('./lib/certificate');
const {serveDisplayPage, openDisplayPage} = require('./lib/display_page');
const {listen, exitOnce, sendJson, run} = require('./lib/server');

const DEFAULTS = {
  host: '192.168.1.10',
  port: 5100,
  controlPort: 0,
  // The one-time password the display shows; the first opening must carry it as "token".
  password: 'OTP-1',
  // The code the display shows, without dashes; null accepts any code.
  displayCode: null,
  moderated: false,
  name: 'Simulated display',
  version: '1.0.0',
  platform: 'simulator',
  iceServers: [],
  heartbeatIntervalMs: 1000,
  // How long an asked heartbeat may stay unanswered, and a gap in the app's numbering
  // unfilled, before it counts as a violation.
  heartbeatTimeoutMs: 5000,
  auto: {
    displayStatus: true,  // client-connected (first of a channel) -> display-status
    accept: true,         // start-present -> present-accepted
    answer: true,         // present-signal offer -> the page's answer and candidates
    closeSocket: true,    // channel-closed from the app -> the display ends the socket
  },
  // The channel's certificate and key (PEM text), e.g. one a test CA issued for a tunnel
  // that the app verifies; null: a self-signed one made at start-up.
  tls: null,
  // The media side: null opens the display page in a Chromium of its own; a ws:// URL of
  // a display peer (display_peer.js, or the sharing benchmark's relay to one) uses that
  // peer instead, so that whoever owns it measures what it decodes.
  peerUrl: null,
  headless: true,
  verbose: false,
};

// Channel-close codes by position.
const CLOSE_CODE = {authenticationError: 3, invalidDisplayCode: 7};

// What the app may write: control kinds carry no "seq"; "data" holds exactly these
// keys in this order (null where a field has no value).
const SESSION_ONLY = {data: [['sessionId', 'string']]};
const APP_KINDS = {
  'client-connected': {control: true, data: [['ack', 'int']]},
  'heartbeat': {control: true, data: [['ack', 'int']]},
  'channel-closed': {control: true, data: [['reason', 'reason?']]},
  'join-display': {data: [['clientId', 'string'], ['name', 'string?'], ['version', 'null'], ['platform', 'null'],
                          ['intent', 'intent']]},
  'start-present': SESSION_ONLY,
  'stop-present': SESSION_ONLY,
  'pause-present': SESSION_ONLY,
  'resume-present': SESSION_ONLY,
  'start-remote-screen': SESSION_ONLY,
  'present-signal': {data: [['sessionId', 'string'], ['type', 'signalType'], ['sdp', 'string?'],
                            ['candidate', 'string?'], ['sdpMid', 'string?'], ['sdpMLineIndex', 'int?']]},
};
// What the display writes without a number.
const DISPLAY_CONTROL = new Set(['channel-connected', 'heartbeat', 'channel-closed']);
// Display messages whose "sessionId" defaults to the current presenting session.
const WITH_SESSION = new Set(['present-accepted', 'present-rejected', 'stop-present', 'present-signal',
                              'change-present-quality', 'remote-screen-status', 'remote-screen-info']);

function parseArgs(argv) {
  let config = {};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--config') config = JSON.parse(argv[++i]);
    else if (a.startsWith('--config=')) config = JSON.parse(a.slice(9));
    else throw new Error(`unknown argument ${a}`);
  }
  return {...DEFAULTS, ...config, auto: {...DEFAULTS.auto, ...(config.auto || {})}};
}

function typeOk(value, type) {
  const optional = type.endsWith('?');
  const base = optional ? type.slice(0, -1) : type;
  if (value === null) return optional || base === 'null';
  switch (base) {
    case 'null': return false;
    case 'string': return typeof value === 'string';
    case 'int': return Number.isInteger(value);
    case 'intent': return value === 'present' || value === 'remoteScreen';
    case 'signalType': return value === 'offer' || value === 'answer' || value === 'candidate';
    case 'reason':
      return typeof value === 'object' && !Array.isArray(value) && sameKeys(value, ['code', 'text']) &&
             Number.isInteger(value.code) && (value.text === null || typeof value.text === 'string');
    default: return false;
  }
}

function sameKeys(object, keys) {
  const actual = Object.keys(object);
  return actual.length === keys.length && actual.every((k, i) => k === keys[i]);
}

// The rules every frame of the app obeys on its own: compact JSON, the envelope's
// members in order, every data key of its kind in order with the right type.
// Returns the problems found (empty when none) and the parsed message.
function checkFrame(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch (e) {
    return {problems: [`not JSON: ${e.message}`]};
  }
  if (!message || typeof message !== 'object' || Array.isArray(message)) return {problems: ['not a JSON object']};
  const problems = [];
  if (JSON.stringify(message) !== text) problems.push('not compact JSON');
  const kind = APP_KINDS[message.action];
  if (!kind) return {message, problems: [...problems, `action ${JSON.stringify(message.action)} is not the app's`]};
  const envelope = kind.control ? ['action', 'data'] : ['action', 'seq', 'data'];
  if (!sameKeys(message, envelope)) {
    problems.push(`members ${JSON.stringify(Object.keys(message))}, expected ${JSON.stringify(envelope)}`);
  }
  if (!kind.control && !(Number.isInteger(message.seq) && message.seq >= 0)) problems.push('"seq" is not a number');
  const data = message.data;
  if (!data || typeof data !== 'object' || Array.isArray(data)) {
    problems.push('"data" is not an object');
  } else {
    const keys = kind.data.map(([k]) => k);
    if (!sameKeys(data, keys)) problems.push(`data members ${JSON.stringify(Object.keys(data))}, expected ${JSON.stringify(keys)}`);
    for (const [key, type] of kind.data) {
      if (key in data && !typeOk(data[key], type)) problems.push(`data.${key} = ${JSON.stringify(data[key])} is not ${type}`);
    }
  }
  return {message, problems};
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  let control = null;
  let display = null;
  const servers = [];
  const shutdown = exitOnce(async () => {
    for (const s of servers) s.close();
    if (display) await display.close();
  });
  // Every event and reply carries the wall-clock time it left ("at", Date.now()), so
  // that a driver can time what the app did without the control socket's delay.
  const toControl = (message) => sendJson(control, {at: Date.now(), ...message});
  const log = (text) => { if (opts.verbose) console.error(`display-sim: ${text}`); };
  const violation = (text) => {
    console.error(`display-sim: VIOLATION ${text}`);
    toControl({type: 'violation', text});
  };

  // --- The channel (one app at a time; a new clientId replaces the old one) --
  let channel = null;
  let socketCount = 0;

  const newChannel = (clientId) => ({
    clientId,
    reconnectionToken: null,
    nextSeq: 0,          // the number of the display's next ordinary message
    unacked: [],         // [{seq, message}] written but not acknowledged, oldest first
    ackFromApp: 0,       // the highest acknowledgement the app gave
    nextIncoming: 0,     // the app's next number to deliver
    pending: new Map(),  // seq -> {text, message, since}
    delivered: new Map(),  // seq -> text, to tell a re-sent copy from a changed one
    closed: false,  // or who closed it: 'app' or 'display'
    statusSent: false,
    joined: false,
    allowedSessionId: null,
    sessionId: null,     // the presenting session of the last start-present
    answerSent: false,
    pageCandidates: [],
    socket: null,
  });

  const write = (sock, message) => {
    if (!sock || sock.ws.readyState !== sock.ws.OPEN) return false;
    const text = JSON.stringify(message);
    sock.ws.send(text);
    log(`-> ${text.length > 300 ? `${text.slice(0, 300)}...` : text}`);
    toControl({type: 'sent', message});
    return true;
  };

  // An ordinary message: numbered, kept until the app acknowledges it, written now if
  // a socket is open (otherwise it goes out with the re-sending after the next opening).
  const sendOrdinary = (ch, action, data) => {
    const message = {action, seq: ch.nextSeq++, data};
    ch.unacked.push({seq: message.seq, message});
    const sock = ch.socket;
    if (sock && write(sock, message) && sock.covered === message.seq) sock.covered = message.seq + 1;
    return message.seq;
  };

  const release = (ch, ack) => {
    while (ch.unacked.length && ch.unacked[0].seq < ack) ch.unacked.shift();
  };

  const checkAck = (ch, ack, what) => {
    if (ack > ch.nextSeq) violation(`${what} acknowledges ${ack}, but the display sent only ${ch.nextSeq} messages`);
    if (ack < ch.ackFromApp) violation(`${what} acknowledges ${ack} after ${ch.ackFromApp} had been acknowledged`);
    ch.ackFromApp = Math.max(ch.ackFromApp, ack);
    release(ch, ack);
  };

  const sendDisplayStatus = (ch) => {
    ch.statusSent = true;
    sendOrdinary(ch, 'display-status', {name: opts.name, version: opts.version, platform: opts.platform,
                                        configuration: {}, status: {moderator: !!opts.moderated}});
  };

  const flushPageCandidates = (ch) => {
    for (const c of ch.pageCandidates.splice(0)) sendCandidate(ch, c);
  };
  const sendCandidate = (ch, c) => {
    sendOrdinary(ch, 'present-signal', {sessionId: ch.sessionId, type: 'candidate', sdp: null,
                                        candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex});
  };

  // The app's ordinary messages, in order: what the display does with each.
  const onDelivered = async (ch, message) => {
    const d = message.data;
    const sessionCheck = () => {
      if (d.sessionId !== ch.sessionId) {
        violation(`${message.action} carries session ${JSON.stringify(d.sessionId)}, the presenting session is ` +
                  JSON.stringify(ch.sessionId));
      }
    };
    switch (message.action) {
      case 'join-display':
        if (d.clientId !== ch.clientId) violation(`join-display names client ${d.clientId}, the channel's is ${ch.clientId}`);
        if (opts.moderated && d.intent === 'present' && !d.name) violation('join-display without a name on a moderated display');
        if (!opts.moderated && d.intent === 'present' && d.name !== null) violation('join-display with a name on a display without a moderator');
        ch.joined = true;
        break;
      case 'start-present':
        if (!ch.joined) violation('start-present before join-display');
        if (opts.moderated) {
          if (ch.allowedSessionId === null) violation('start-present on a moderated display before allow-present');
          else if (d.sessionId !== ch.allowedSessionId) {
            violation(`start-present carries session ${d.sessionId}, allow-present gave ${ch.allowedSessionId}`);
          }
        }
        ch.sessionId = d.sessionId;
        ch.answerSent = false;
        ch.pageCandidates = [];
        if (opts.auto.accept) sendOrdinary(ch, 'present-accepted', {sessionId: d.sessionId, iceServers: opts.iceServers});
        break;
      case 'stop-present':
      case 'pause-present':
      case 'resume-present':
        sessionCheck();
        break;
      case 'present-signal': {
        sessionCheck();
        if (d.type === 'offer') {
          if (d.sdp === null || d.candidate !== null || d.sdpMid !== null || d.sdpMLineIndex !== null) {
            violation('an offer must carry "sdp" and nothing of a candidate');
          }
          ch.answerSent = false;
          ch.pageCandidates = [];
          const reply = await display.handle({type: 'offer', sdp: d.sdp});
          if (!reply || reply.type !== 'answer') {
            console.error(`display-sim: the page did not answer: ${JSON.stringify(reply)}`);
            toControl({type: 'peerError', reply});
            break;
          }
          if (!opts.auto.answer || ch.closed) break;
          sendOrdinary(ch, 'present-signal', {sessionId: ch.sessionId, type: 'answer', sdp: reply.sdp,
                                              candidate: null, sdpMid: null, sdpMLineIndex: null});
          ch.answerSent = true;
          flushPageCandidates(ch);
        } else if (d.type === 'candidate') {
          if (d.candidate === null || d.sdpMid === null || d.sdpMLineIndex === null || d.sdp !== null) {
            violation('a candidate must carry "candidate", "sdpMid" and "sdpMLineIndex" and no "sdp"');
          }
          display.handle({type: 'candidate', candidate: d.candidate, sdpMid: d.sdpMid, sdpMLineIndex: d.sdpMLineIndex});
        } else {
          display.handle({type: 'answer', sdp: d.sdp});
        }
        break;
      }
      default:
        break;
    }
  };

  // Ordered delivery of the app's ordinary messages. The record goes out at once, so
  // that the control client sees the app's frames in the order they came; the display's
  // handling (onDelivered) runs one message at a time and may wait for the page.
  let deliveries = Promise.resolve();
  const onOrdinary = (ch, message, text) => {
    const seq = message.seq;
    if (seq < ch.nextIncoming) {
      if (ch.delivered.get(seq) !== text) violation(`message ${seq} arrived again with other contents: ${text}`);
      else toControl({type: 'duplicate', seq});
      return;
    }
    const held = ch.pending.get(seq);
    if (held && held.text !== text) violation(`message ${seq} arrived twice with other contents`);
    if (!held) ch.pending.set(seq, {text, message, since: Date.now()});
    while (ch.pending.has(ch.nextIncoming)) {
      const next = ch.pending.get(ch.nextIncoming);
      ch.pending.delete(ch.nextIncoming);
      ch.delivered.set(ch.nextIncoming, next.text);
      ch.nextIncoming++;
      toControl({type: 'delivered', message: next.message});
      deliveries = deliveries.then(() => onDelivered(ch, next.message)).catch((e) => {
        console.error(`display-sim: ${e.stack || e}`);
      });
    }
  };

  const onFrame = (sock, text) => {
    const ch = sock.channel;
    log(`<- ${text.length > 300 ? `${text.slice(0, 300)}...` : text}`);
    const {message, problems} = checkFrame(text);
    toControl({type: 'received', text, message: message || null});
    for (const p of problems) violation(`${p}: ${text.length > 200 ? `${text.slice(0, 200)}...` : text}`);
    if (!message || !APP_KINDS[message.action]) return;
    if (ch.closed) {
      // After the display's own channel-closed, frames already on their way are no fault.
      if (ch.closed === 'app') violation(`${message.action} written after the channel was closed`);
      return;
    }
    const first = sock.frames++ === 0;
    if (first && message.action !== 'client-connected') violation(`the first frame of an opening is ${message.action}`);
    const ack = message.data && Number.isInteger(message.data.ack) ? message.data.ack : null;
    switch (message.action) {
      case 'client-connected':
        if (!first) violation('client-connected in the middle of an opening');
        if (ack === null) break;
        checkAck(ch, ack, 'client-connected');
        // Everything from the app's acknowledgement on goes out again, in order.
        for (const entry of ch.unacked) if (entry.seq >= ack) write(sock, entry.message);
        sock.covered = ch.nextSeq;
        if (opts.auto.displayStatus && !ch.statusSent) sendDisplayStatus(ch);
        break;
      case 'heartbeat': {
        const asked = sock.heartbeats.shift();
        if (!asked) {
          violation('a heartbeat the display did not ask for');
          break;
        }
        if (ack === null) break;
        if (ack < asked.covered) {
          violation(`heartbeat answered with ack ${ack}, but messages up to ${asked.covered - 1} were written before it`);
        }
        checkAck(ch, ack, 'heartbeat');
        break;
      }
      case 'channel-closed': {
        ch.closed = 'app';
        // Reported once everything the app sent before it is handled: a client that waits
        // for the close then finds every delivery and every violation of the session.
        const reason = message.data ? message.data.reason : null;
        deliveries = deliveries.then(() => toControl({type: 'appClosedChannel', reason}));
        if (opts.auto.closeSocket) setTimeout(() => sock.ws.close(1000), 100);
        break;
      }
      default:
        onOrdinary(ch, message, text);
    }
  };

  const tick = (sock) => {
    const ch = sock.channel;
    if (ch.closed || sock.ws.readyState !== sock.ws.OPEN) return;
    const now = Date.now();
    for (const hb of sock.heartbeats) {
      if (!hb.late && now - hb.sentAt > opts.heartbeatTimeoutMs) {
        hb.late = true;
        violation(`heartbeat unanswered for ${now - hb.sentAt} ms`);
      }
    }
    for (const [seq, held] of ch.pending) {
      if (!held.late && now - held.since > opts.heartbeatTimeoutMs) {
        held.late = true;
        violation(`message ${seq} held back for ${now - held.since} ms: ${ch.nextIncoming} never came`);
      }
    }
    sock.heartbeats.push({sentAt: now, covered: sock.covered});
    write(sock, {action: 'heartbeat', data: {ack: ch.nextIncoming}});
  };

  const refuse = (ws, code, text) => {
    toControl({type: 'refused', code, text});
    ws.send(JSON.stringify({action: 'channel-closed', data: {reason: {code, text}}}));
    setTimeout(() => ws.close(1000), 100);
  };

  const onConnection = (ws, req) => {
    const url = new URL(req.url, 'https://display');
    const query = Object.fromEntries(url.searchParams);
    const clientId = url.searchParams.get('clientId');
    const code = url.searchParams.get('displayCode');
    const token = url.searchParams.get('token');
    const reopening = !!(channel && channel.clientId === clientId);
    toControl({type: 'appConnected', path: url.pathname, query, reopening});
    if (!clientId) return refuse(ws, CLOSE_CODE.authenticationError, 'no clientId');
    if (!code || (opts.displayCode !== null && code !== opts.displayCode)) {
      return refuse(ws, CLOSE_CODE.invalidDisplayCode, 'unknown display code');
    }
    if (reopening) {
      if (channel.closed) {
        violation('a closed channel was opened again');
        return refuse(ws, CLOSE_CODE.authenticationError, 'the channel is closed');
      }
      if (token !== channel.reconnectionToken) {
        if (token === opts.password) violation('a re-opening carried the one-time password instead of the reconnection token');
        return refuse(ws, CLOSE_CODE.authenticationError, 'wrong reconnection token');
      }
    } else {
      if (token !== opts.password) return refuse(ws, CLOSE_CODE.authenticationError, 'wrong password');
      if (channel && channel.socket) channel.socket.ws.terminate();
      channel = newChannel(clientId);
    }
    const ch = channel;
    if (ch.socket) ch.socket.ws.terminate();
    const sock = {ws, channel: ch, number: ++socketCount, frames: 0, heartbeats: [], covered: ch.ackFromApp,
                  timer: null};
    ch.socket = sock;
    // A fresh token for every opening: only the latest one lets the app back in.
    ch.reconnectionToken = crypto.randomBytes(12).toString('hex');
    write(sock, {action: 'channel-connected',
                 data: {heartbeatInterval: opts.heartbeatIntervalMs, heartbeatTimeout: opts.heartbeatTimeoutMs,
                        reconnectionToken: ch.reconnectionToken, ack: ch.nextIncoming}});
    sock.timer = setInterval(() => tick(sock), opts.heartbeatIntervalMs);
    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        violation('a binary frame');
        return;
      }
      onFrame(sock, data.toString());
    });
    ws.on('close', (closeCode) => {
      clearInterval(sock.timer);
      if (ch.socket === sock) ch.socket = null;
      toControl({type: 'appDisconnected', code: closeCode, socket: sock.number});
    });
    ws.on('error', () => {});
  };

  // --- The page (media side) -------------------------------------------------
  const toSender = (message) => {
    if (message.type === 'candidate') {
      const ch = channel;
      if (!ch || ch.closed || !opts.auto.answer) return;
      // The app applies candidates only once it has the answer.
      if (ch.answerSent) sendCandidate(ch, message);
      else ch.pageCandidates.push(message);
      return;
    }
    toControl({type: 'peer', message});
  };
  if (opts.peerUrl) {
    display = await connectDisplayPeer(opts.peerUrl, toSender, () => shutdown(1), log);
  } else {
    const pageServer = http.createServer(serveDisplayPage);
    servers.push(pageServer);
    const pagePort = await listen(pageServer, 0, '127.0.0.1');
    display = await openDisplayPage({origin: `http://127.0.0.1:${pagePort}`, headless: opts.headless,
                                     verbose: opts.verbose, logPrefix: 'display-sim', toSender,
                                     onGone: () => shutdown(1)});
  }

  // --- The display's secure WebSocket ---------------------------------------
  const secure = https.createServer(opts.tls ? {cert: opts.tls.cert, key: opts.tls.key}
                                             : makeCertificate('lumora-display-sim'),
                                    (_req, res) => res.writeHead(404).end());
  servers.push(secure);
  const wss = new WebSocketServer({server: secure});
  wss.on('connection', onConnection);
  const channelPort = await listen(secure, opts.port, opts.host);

  // --- Control ---------------------------------------------------------------
  const commands = {
    send(m) {
      if (!channel) throw new Error('no app has joined');
      const data = {...(m.data || {})};
      if (WITH_SESSION.has(m.action) && !('sessionId' in data)) data.sessionId = channel.sessionId;
      if (m.action === 'allow-present') channel.allowedSessionId = data.sessionId;
      if (m.action === 'display-status') channel.statusSent = true;
      if (DISPLAY_CONTROL.has(m.action)) {
        const written = write(channel.socket, {action: m.action, data});
        if (m.action === 'channel-closed') channel.closed = 'display';
        return {type: 'sent', written};
      }
      return {type: 'sent', seq: sendOrdinary(channel, m.action, data)};
    },
    async sendTouch(m) {
      return display.handle({type: 'sendEvent', base64: m.base64});
    },
    async page(m) {
      return {type: 'pageReply', reply: await display.handle(m.message)};
    },
    configure(m) {
      if (m.auto) Object.assign(opts.auto, m.auto);
      for (const key of ['moderated', 'iceServers', 'name']) if (key in m) opts[key] = m[key];
      return {type: 'configured'};
    },
    dropConnection() {
      const had = !!(channel && channel.socket);
      if (had) channel.socket.ws.terminate();
      return {type: 'dropped', had};
    },
    state() {
      const ch = channel;
      return {type: 'state', joined: !!(ch && ch.joined), clientId: ch ? ch.clientId : null,
              nextSeq: ch ? ch.nextSeq : 0, unacked: ch ? ch.unacked.length : 0,
              nextIncoming: ch ? ch.nextIncoming : 0, held: ch ? ch.pending.size : 0,
              sessionId: ch ? ch.sessionId : null, socketOpen: !!(ch && ch.socket), closed: !!(ch && ch.closed)};
    },
  };

  const controlServer = http.createServer((_req, res) => res.writeHead(404).end());
  servers.push(controlServer);
  const controlWss = new WebSocketServer({server: controlServer});
  controlWss.on('connection', (ws) => {
    if (control) {
      ws.close(1013, 'one control client');
      return;
    }
    control = ws;
    ws.on('message', async (data) => {
      let m;
      try {
        m = JSON.parse(data.toString());
        const command = commands[m.type];
        if (!command) throw new Error(`unknown command "${m.type}"`);
        toControl({id: m.id, ...(await command(m))});
      } catch (e) {
        toControl({id: m && m.id, type: 'error', message: e.message});
      }
    });
    ws.on('close', () => shutdown(0));
  });
  const controlPort = await listen(controlServer, opts.controlPort, '127.0.0.1');
  process.stdout.write(`display-sim ready ${controlPort} ${channelPort}\n`);
}

// A display peer reached over its WebSocket (tests/peers/README.md) in place of a page
// of our own, with the same interface as openDisplayPage's result. Only an offer gets a
// reply (its answer); a peer that relays for someone else may keep other requests.
async function connectDisplayPeer(url, toSender, onGone, log) {
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let awaitingAnswer = null;
  let closing = false;
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    log(`peer -> ${message.type}`);
    if (awaitingAnswer && (message.type === 'answer' || message.type === 'error')) {
      const resolve = awaitingAnswer;
      awaitingAnswer = null;
      resolve(message);
      return;
    }
    toSender(message);
  });
  ws.on('close', () => {
    if (!closing) {
      console.error('display-sim: the display peer went away');
      onGone();
    }
  });
  ws.on('error', () => {});
  let queue = Promise.resolve();
  const handle = (message) => {
    const run = queue.then(() => new Promise((resolve) => {
      log(`peer <- ${message.type}`);
      if (message.type !== 'offer') {
        ws.send(JSON.stringify(message));
        resolve(null);
        return;
      }
      const timer = setTimeout(() => {
        awaitingAnswer = null;
        resolve({type: 'error', message: 'offer: no answer after 30 s'});
      }, 30000);
      awaitingAnswer = (reply) => {
        clearTimeout(timer);
        resolve(reply);
      };
      ws.send(JSON.stringify(message));
    }));
    queue = run.catch(() => {});
    return run;
  };
  const close = async () => {
    closing = true;
    ws.close();
  };
  return {handle, close};
}

run('display-sim', main);
