#!/usr/bin/env node
'use strict';
// The SFU stand-in: speaks the ion-sfu server's JSON-RPC signalling over WebSocket
// (plain and TLS) to one client at a time, with a headless Chromium page holding the
// server's two peer connections towards that client and a canvas that plays the
// display publishing its screen into the room. A test drives and inspects it over a
// control WebSocket on 127.0.0.1. Protocol: README.md in this folder.
//
//   node sfu_peer.js [--host <addr>] [--port <P>] [--tls-port <P>] [--control-port <P>]
//                    [--headless=true|false] [--verbose]
//
// Prints "sfu-peer ready <control-port> <ws-url> <wss-url>" once everything listens.
// Exits when its control client disconnects or on SIGTERM/SIGINT.
const http = require('http');
const https = require('https');
const {WebSocketServer} = require('ws');
const {makeCertificate} = require('./lib/certificate');
const {launch} = require('./lib/chromium');
const {pageFiles, listen, exitOnce, sendJson, run} = require('./lib/server');

// How long after a join the real server sends its first subscriber offer.
const FIRST_OFFER_DELAY_MS = 250;
const SIGNAL_PATH = '/ws';

function parseArgs(argv) {
  const opts = {host: '127.0.0.1', port: 0, tlsPort: 0, controlPort: 0, headless: true, verbose: false};
  const number = (v, name) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`${name} needs a port number`);
    return n;
  };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const [name, inline] = a.includes('=') ? [a.slice(0, a.indexOf('=')), a.slice(a.indexOf('=') + 1)] : [a, null];
    const value = () => (inline !== null ? inline : argv[++i]);
    if (name === '--host') opts.host = value();
    else if (name === '--port') opts.port = number(value(), '--port');
    else if (name === '--tls-port') opts.tlsPort = number(value(), '--tls-port');
    else if (name === '--control-port') opts.controlPort = number(value(), '--control-port');
    else if (name === '--headless') opts.headless = inline === null ? true : inline !== 'false';
    else if (name === '--verbose') opts.verbose = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return opts;
}

// The first line of a failed page call's message, without playwright's prefix.
function pageError(e) {
  return e && e.message ? e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0] : String(e);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  let browser = null;
  let control = null;
  const servers = [];
  const shutdown = exitOnce(async () => {
    for (const s of servers) s.close();
    if (browser) await browser.close();
  });
  const toControl = (message) => sendJson(control, message);
  const log = (text) => { if (opts.verbose) console.error(`sfu-peer: ${text}`); };

  // --- Chromium --------------------------------------------------------------
  browser = await launch({headless: opts.headless, name: 'sfu'});
  const {context} = browser;
  context.on('close', () => {
    if (!shutdown.started) {
      console.error('sfu-peer: Chromium went away');
      shutdown(1);
    }
  });

  // --- The signalling client (one at a time) ---------------------------------
  let client = null;     // {ws, number}
  let clientNumber = 0;
  let chain = Promise.resolve();
  // Page calls, client frames and control commands that touch the connections run one
  // at a time, in arrival order.
  const serial = (fn) => {
    const run = chain.then(fn);
    chain = run.catch(() => {});
    return run;
  };
  const sendToClient = (c, object) => {
    if (!c || c !== client || c.ws.readyState !== c.ws.OPEN) return;
    const text = JSON.stringify(object);
    c.ws.send(text);
    log(`-> ${text.length > 300 ? `${text.slice(0, 300)}...` : text}`);
    toControl({type: 'sent', text});
  };
  // The real server's JSON-RPC library adds "jsonrpc" to everything it writes, and
  // answers a failing notification with the zero id.
  const reply = (c, id, result) => sendToClient(c, {id, result, jsonrpc: '2.0'});
  const replyError = (c, id, message, code = 500) =>
    sendToClient(c, {id: id === undefined || id === null ? 0 : id, error: {code, message}, jsonrpc: '2.0'});
  const notify = (c, method, params) => sendToClient(c, {method, params, jsonrpc: '2.0'});

  const forwarded = {0: 0, 1: 0};
  const forwardWaiters = [];
  const failNext = new Map();  // method -> {code, message}
  let joined = false;
  let subscriberAwaitingAnswer = false;
  let subscriberWantsOffer = false;
  let offersSent = 0;
  // When the subscriber's candidates reach the client: "before" its offer (all that were
  // gathered when the offer went out), or this many ms after it, as the real server's
  // pion trickles them while its offer is already on the wire.
  let subscriberCandidates = 'before';
  let heldSubscriberCandidates = null;  // trickles waiting for their offer to go out

  const trickleToClient = (target, candidate) => {
    // pion's ICECandidateInit as the real server marshals it.
    notify(client, 'trickle', {candidate: {candidate, sdpMid: '', sdpMLineIndex: 0, usernameFragment: null},
                               target});
    forwarded[target]++;
    for (const w of [...forwardWaiters]) w();
  };

  await context.exposeBinding('toNode', (_source, message) => {
    if (message.kind === 'event') {
      toControl(message.event);
    } else if (message.kind === 'candidate') {
      if (message.target === 1 && heldSubscriberCandidates) heldSubscriberCandidates.push(message.candidate);
      else trickleToClient(message.target, message.candidate);
    }
  });
  const page = context.pages()[0] || (await context.newPage());
  page.on('console', (m) => {
    if (opts.verbose || m.type() === 'error') console.error(`sfu-peer page ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => console.error(`sfu-peer page error: ${e.message}`));
  page.on('crash', () => {
    console.error('sfu-peer: page crashed');
    shutdown(1);
  });

  const pageServer = http.createServer(pageFiles(['/sfu.html', '/base64.js', '/sfu.js']));
  servers.push(pageServer);
  const controlPort = await listen(pageServer, opts.controlPort, '127.0.0.1');
  await page.goto(`http://127.0.0.1:${controlPort}/sfu.html`);
  await page.waitForFunction(() => window.sfu !== undefined);
  const call = (name, ...args) => page.evaluate(([n, a]) => window.sfu[n](...a), [name, args]);

  // Candidates the page had gathered when it returned a description go to the client
  // before that description does.
  const waitForwarded = (target, count, timeoutMs = 3000) => new Promise((resolve) => {
    const check = () => {
      if (forwarded[target] >= count) {
        clearTimeout(timer);
        forwardWaiters.splice(forwardWaiters.indexOf(check), 1);
        resolve();
      }
    };
    const timer = setTimeout(() => {
      forwardWaiters.splice(forwardWaiters.indexOf(check), 1);
      resolve();
    }, timeoutMs);
    forwardWaiters.push(check);
    check();
  });

  // The server makes one subscriber offer at a time: a change while the client has not
  // answered the previous offer waits for that answer.
  const offerSubscriber = (c) => serial(async () => {
    if (c !== client || !joined) return;
    if (subscriberAwaitingAnswer) {
      subscriberWantsOffer = true;
      return;
    }
    subscriberWantsOffer = false;
    subscriberAwaitingAnswer = true;
    const after = subscriberCandidates;
    if (after !== 'before') heldSubscriberCandidates = [];
    const {sdp, candidates} = await call('offerSubscriber');
    if (after === 'before') await waitForwarded(1, candidates);
    notify(c, 'offer', {type: 'offer', sdp});
    toControl({type: 'offerSent', number: ++offersSent});
    if (after !== 'before') {
      const release = () => {
        const held = heldSubscriberCandidates || [];
        heldSubscriberCandidates = null;
        if (c === client) for (const candidate of held) trickleToClient(1, candidate);
      };
      if (after === 0) release();  // in the same turn as the offer, as one write after it
      else setTimeout(release, after);
    }
  }).catch((e) => toControl({type: 'error', message: `subscriber offer: ${e.message}`}));

  const handleRequest = async (c, message) => {
    const {method, params, id} = message;
    const isRequest = id !== undefined && id !== null;
    const armed = failNext.get(method);
    if (armed && ['join', 'offer', 'answer', 'trickle'].includes(method)) {
      failNext.delete(method);
      replyError(c, id, armed.message, armed.code);
      return;
    }
    if (method === 'join') {
      if (joined) throw new Error('rtc transport already exists for this connection');
      const offer = params && params.offer;
      if (!offer || typeof offer.sdp !== 'string') throw new Error('join: no offer');
      const {sdp, candidates} = await call('answerPublisher', offer.sdp);
      await waitForwarded(0, candidates);
      joined = true;
      reply(c, id, {type: 'answer', sdp});
      setTimeout(() => offerSubscriber(c), FIRST_OFFER_DELAY_MS);
    } else if (method === 'offer') {
      if (!joined) throw new Error('no rtc transport exists for this Peer');
      const desc = params && params.desc;
      if (!desc || typeof desc.sdp !== 'string') throw new Error('offer: no desc');
      const {sdp} = await call('answerPublisher', desc.sdp);
      reply(c, id, {type: 'answer', sdp});
    } else if (method === 'answer') {
      if (!joined) throw new Error('no rtc transport exists for this Peer');
      const desc = params && params.desc;
      if (!desc || typeof desc.sdp !== 'string') throw new Error('answer: no desc');
      await call('subscriberAnswer', desc.sdp);
      subscriberAwaitingAnswer = false;
      toControl({type: 'answerApplied', number: offersSent});
      if (subscriberWantsOffer) offerSubscriber(c);
    } else if (method === 'trickle') {
      if (!joined) throw new Error('no rtc transport exists for this Peer');
      if (!params || !Number.isInteger(params.target) || !params.candidate) throw new Error('trickle: bad params');
      await call('addCandidate', params.target, params.candidate);
    }
    // Any other method: the real server stays silent.
  };

  const onSignalConnection = (ws, req, tls) => {
    if (client) {
      ws.close(1013, 'the SFU stand-in serves one client at a time');
      return;
    }
    const c = {ws, number: ++clientNumber};
    client = c;
    joined = false;
    subscriberAwaitingAnswer = false;
    subscriberWantsOffer = false;
    offersSent = 0;
    forwarded[0] = 0;
    forwarded[1] = 0;
    heldSubscriberCandidates = null;
    serial(() => call('reset')).catch((e) => toControl({type: 'error', message: `reset: ${e.message}`}));
    toControl({type: 'clientConnected', path: req.url, tls});
    ws.on('message', (data, isBinary) => {
      const text = data.toString();
      log(`<- ${text.length > 300 ? `${text.slice(0, 300)}...` : text}`);
      let message = null;
      try {
        if (isBinary) throw new Error('binary frame');
        message = JSON.parse(text);
        if (!message || typeof message !== 'object' || Array.isArray(message)) throw new Error('not an object');
      } catch (e) {
        message = null;
      }
      toControl({type: 'received', text, binary: isBinary, message});
      if (!message) return;
      serial(() => handleRequest(c, message)).catch((e) => {
        const reason = pageError(e);
        replyError(c, message.id, reason);
        toControl({type: 'requestFailed', method: message.method, message: reason});
      });
    });
    ws.on('close', (code, reason) => {
      if (client !== c) return;
      client = null;
      joined = false;
      serial(() => call('close')).catch(() => {});
      toControl({type: 'clientDisconnected', code, reason: reason.toString()});
    });
    ws.on('error', () => {});
  };

  const accept = (server, tls) => {
    const wss = new WebSocketServer({noServer: true, perMessageDeflate: false});
    server.on('upgrade', (req, socket, head) => {
      const pathname = new URL(req.url, 'http://x').pathname;
      if (pathname !== SIGNAL_PATH) {
        toControl({type: 'refused', path: req.url, tls});
        socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
        return;
      }
      wss.handleUpgrade(req, socket, head, (ws) => onSignalConnection(ws, req, tls));
    });
  };
  const plain = http.createServer((_req, res) => res.writeHead(404).end());
  const secure = https.createServer(makeCertificate('lumora-sfu-peer'), (_req, res) => res.writeHead(404).end());
  servers.push(plain, secure);
  accept(plain, false);
  accept(secure, true);
  const port = await listen(plain, opts.port, opts.host);
  const tlsPort = await listen(secure, opts.tlsPort, opts.host);
  const hostPart = opts.host.includes(':') ? `[${opts.host}]` : opts.host;

  // --- Control ---------------------------------------------------------------
  const commands = {
    async publish(m) {
      const renegotiate = await serial(() => call('publish', {codec: m.codec, width: m.width, height: m.height,
                                                              frameRate: m.frameRate}));
      if (renegotiate && client) offerSubscriber(client);
      return {type: 'published'};
    },
    async unpublish() {
      const renegotiate = await serial(() => call('unpublish'));
      if (renegotiate && client) offerSubscriber(client);
      return {type: 'unpublished'};
    },
    async pause() {
      await serial(() => call('pause'));
      return {type: 'paused'};
    },
    async resume() {
      await serial(() => call('resume'));
      return {type: 'resumed'};
    },
    async resize(m) {
      await serial(() => call('resize', {width: m.width, height: m.height}));
      return {type: 'resized'};
    },
    async openChannel(m) {
      if (typeof m.label !== 'string' || !m.label) throw new Error('"label" is required');
      await serial(() => call('openChannel', m.label));
      return {type: 'channelOpened', label: m.label};
    },
    async sendOnChannel(m) {
      await call('send', {label: m.label, base64: m.base64, text: m.text});
      return {type: 'sentOnChannel'};
    },
    async candidateTiming(m) {
      const v = m.subscriber;
      if (v !== 'before' && !(Number.isInteger(v) && v >= 0 && v <= 10000)) {
        throw new Error('"subscriber" must be "before" or a delay in ms (0-10000)');
      }
      subscriberCandidates = v;
      return {type: 'candidateTimingSet', subscriber: v};
    },
    async loseFirstKeyframe(m) {
      await serial(() => call('setLoseFirstKeyframe', m.on !== false));
      return {type: 'loseFirstKeyframeSet', on: m.on !== false};
    },
    async failNext(m) {
      if (!['join', 'offer', 'answer', 'trickle'].includes(m.method)) {
        throw new Error('"method" must be "join", "offer", "answer" or "trickle"');
      }
      failNext.set(m.method, {code: Number.isInteger(m.code) ? m.code : 500, message: m.message || 'injected failure'});
      return {type: 'armed', method: m.method};
    },
    async closeClient(m) {
      if (!client) throw new Error('no client is connected');
      if (m.abrupt) client.ws.terminate();
      else client.ws.close(Number.isInteger(m.code) ? m.code : 1000, m.reason || '');
      return {type: 'closingClient'};
    },
    async messages() {
      return {type: 'dataChannelMessages', messages: await call('messages')};
    },
    async getStats() {
      const s = await call('stats');
      return {type: 'stats', clientConnected: !!client, joined, offersSent,
              awaitingAnswer: subscriberAwaitingAnswer, ...s};
    },
  };

  const controlWss = new WebSocketServer({server: pageServer});
  controlWss.on('connection', (ws) => {
    if (control) {
      ws.close(1013, 'the SFU stand-in serves one test');
      return;
    }
    control = ws;
    let queue = Promise.resolve();
    ws.on('message', (data) => {
      let message;
      try {
        message = JSON.parse(data.toString());
        if (!message || typeof message.type !== 'string') throw new Error('message without a "type"');
      } catch (e) {
        toControl({type: 'error', message: `bad message: ${e.message}`});
        return;
      }
      queue = queue.then(async () => {
        const handler = Object.prototype.hasOwnProperty.call(commands, message.type) ? commands[message.type] : null;
        if (!handler) {
          toControl({type: 'error', message: `unknown message type "${message.type}"`});
          return;
        }
        try {
          toControl(await handler(message));
        } catch (e) {
          const reason = pageError(e);
          toControl({type: 'error', message: `${message.type}: ${reason}`});
        }
      });
    });
    ws.on('close', () => shutdown(0));
    ws.on('error', () => shutdown(0));
  });

  process.stdout.write(`sfu-peer ready ${controlPort} ws://${hostPart}:${port}${SIGNAL_PATH} ` +
                       `wss://${hostPart}:${tlsPort}${SIGNAL_PATH}\n`);
}

run('sfu-peer', main);
