#!/usr/bin/env node
'use strict';
// Sharing benchmark driver. Runs inside scripts/netns-run.sh (see run-share-bench.sh):
// draws moving content on the namespace's 1920x1080 Xvfb screen, starts one display
// peer (headless Chromium, tests/peers) and lets each sender command share the screen
// to it in turn, interleaved, for the same time. Prints for each sender: delivered
// fps, capture-to-decode latency (p50/p95, from the time strip on the screen), sender
// CPU (cores) and PSS, bitrate, receiver mean QP; then the ratios to the reference.
//
// A sender is any command that connects to the WebSocket URL it is given and speaks
// the display-peer protocol (offer -> answer, candidates both ways). Placeholders in
// the command: {url} the signalling URL, {bitrate} the reference's measured bitrate
// in kb/s (0 until the reference has run), {fps} and {width}/{height} of the screen.
//
//   node bench/share_bench.js --animator <path> [--duration 30] [--warmup 20] [--rounds 1]
//        [--reference '<cmd>'] [--sender 'name=<cmd>']... [--json out.json]
//        [--hangup-rounds N] [--hangup-after 5] [--hangup-only] [--cores 2,4,8,all]
//
// --cores LIST: every sender, the reference included, runs under the same CPU set of that
// many CPUs (taskset, the first N of the machine; "all": unpinned), each core count in
// turn within every round, and a table with the ratios is printed per core count. The
// screen, the display peer and this driver stay unpinned.
//
// A sender whose command is a driver around the program to measure (the real app,
// started and driven through its window) prints `sender-pid <pid>`: CPU and PSS are
// then that process's tree, not the command's.
//
// Hang-up: a sender that prints `sender-hangup {json}` when it ends (the app's
// lumora-connector-share-sender does) reports how long its hang-up took until its
// threads were gone and the longest stall of its UI thread meanwhile. Every measured
// run ends with such a hang-up on a healthy network; --hangup-rounds N adds, per
// sender other than the reference, N short shares (--hangup-after seconds of decoded
// video) hung up on a healthy network and N hung up the moment all UDP of the
// namespace is dropped (nftables), alternated. --hangup-only runs just those (no
// reference, no measured rounds; N defaults to 3).
const {execFileSync, spawn} = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const peersDir = path.join(root, 'tests', 'peers');
const WebSocket = require(path.join(peersDir, 'node_modules', 'ws'));
const {DisplayPeer} = require(path.join(peersDir, 'lib', 'peer_client'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLK_TCK = 100;  // Linux USER_HZ on every supported machine

function parseArgs(argv) {
  const opts = {animator: null, duration: 30, warmup: 20, rounds: 1, json: null, width: 1920, height: 1080, fps: 30,
                reference: `node ${path.join(__dirname, 'chromium_sender.js')} --signal {url}`, senders: [],
                hangupRounds: 0, hangupAfter: 5, hangupOnly: false, cores: [null]};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => argv[++i];
    if (a === '--animator') opts.animator = value();
    else if (a === '--duration') opts.duration = Number(value());
    else if (a === '--warmup') opts.warmup = Number(value());
    else if (a === '--rounds') opts.rounds = Number(value());
    else if (a === '--json') opts.json = value();
    else if (a === '--reference') opts.reference = value();
    else if (a === '--hangup-rounds') opts.hangupRounds = Number(value());
    else if (a === '--hangup-after') opts.hangupAfter = Number(value());
    else if (a === '--hangup-only') opts.hangupOnly = true;
    else if (a === '--sender') opts.senders.push(parseSender(value()));
    else if (a === '--cores') opts.cores = parseCores(value());
    else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.animator) throw new Error('--animator <path> is required');
  if (opts.hangupOnly) {
    opts.rounds = 0;
    if (!opts.hangupRounds) opts.hangupRounds = 3;
    if (!opts.senders.length) throw new Error('--hangup-only needs at least one --sender');
  }
  return opts;
}

// --- Process tree accounting ------------------------------------------------------
function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const fields = text.slice(close + 2).split(' ');
    return {pid, comm, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12])};
  } catch (e) {
    return null;
  }
}

function allProcesses() {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => readStat(Number(n))).filter(Boolean);
}

// The sender's processes: every descendant of its command, without Node itself (the
// reference's Node wrapper only relays signalling; its cost is the harness's, not the
// browser's) and without the shell that started it.
function senderTree(rootPid) {
  const procs = allProcesses();
  const children = new Map();
  for (const p of procs) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const out = [];
  const stack = [rootPid];
  const self = procs.find((p) => p.pid === rootPid);
  if (self) out.push(self);
  while (stack.length) {
    const pid = stack.pop();
    for (const c of children.get(pid) || []) {
      out.push(c);
      stack.push(c.pid);
    }
  }
  return out.filter((p) => p.comm !== 'node' && p.comm !== 'sh' && p.comm !== 'bash');
}

function pssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch (e) {
    return 0;
  }
}

// --- Signalling relay: the sender under test talks to us, we talk to the peer -----
class Relay {
  constructor(peer) {
    this.peer = peer;
    this.client = null;
    this.server = new WebSocket.Server({host: '127.0.0.1', port: 0});
    this.server.on('connection', (ws) => {
      if (this.client) this.client.close();
      this.client = ws;
      ws.on('message', (data) => {
        const m = JSON.parse(data.toString());
        // Requests that would disturb the measurement stay with the driver.
        if (['getStats', 'measureLatency', 'close', 'makeOffer'].includes(m.type)) return;
        this.peer.send(m);
      });
      ws.on('close', () => {
        if (this.client === ws) this.client = null;
      });
    });
    peer.on((m) => {
      if (['stats', 'latency', 'closed', 'datachannelMessage'].includes(m.type)) return;
      if (this.client && this.client.readyState === WebSocket.OPEN) this.client.send(JSON.stringify(m));
    });
  }

  async url() {
    await new Promise((r) => (this.server.address() ? r() : this.server.once('listening', r)));
    return `ws://127.0.0.1:${this.server.address().port}/`;
  }
}

function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (all, key) => (values[key] !== undefined ? String(values[key]) : all));
}

// Starts a sender command; its `sender-stats` and `sender-hangup` lines are kept, the
// rest echoed (and given to onLine, when set). stop() sends SIGTERM (the sender hangs
// up) and waits for it to exit.
function startSender(sender, command, onLine = null) {
  console.log(`# ${sender.name}: ${command}`);
  const child = spawn('/bin/sh', ['-c', `exec ${command}`], {detached: true, stdio: ['ignore', 'pipe', 'inherit']});
  const state = {child, lastSenderStats: null, hangUp: null, measuredPid: child.pid};
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk.toString();
    let nl;
    while ((nl = out.indexOf('\n')) >= 0) {
      const line = out.slice(0, nl);
      out = out.slice(nl + 1);
      if (line.startsWith('sender-stats ')) {
        try { state.lastSenderStats = JSON.parse(line.slice(13)); } catch (e) { /* partial line */ }
      } else if (/^sender-pid \d+$/.test(line)) {
        state.measuredPid = Number(line.slice(11));
      } else if (line.startsWith('sender-hangup ')) {
        try { state.hangUp = JSON.parse(line.slice(14)); } catch (e) { /* partial line */ }
      } else if (line.trim()) {
        console.log(`# ${sender.name} | ${line}`);
        if (onLine) onLine(line);
      }
    }
  });
  state.exited = new Promise((r) => child.once('exit', (code, signal) => r({code, signal})));
  // Longer than the sender's own 30-s limit on waiting for its threads.
  state.stop = async () => {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    const done = await Promise.race([state.exited, sleep(45000).then(() => null)]);
    if (!done) {
      console.log(`# ${sender.name}: still running 45 s after SIGTERM, killed`);
      try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
      await state.exited;
    }
  };
  return state;
}

async function firstDecodedVideo(peer, sender, running) {
  const started = Date.now();
  while (Date.now() - started < 90000) {
    const s = await peer.stats();
    if (s.video && s.video.framesDecoded > 0) return s.video;
    const gone = await Promise.race([running.exited, sleep(500).then(() => null)]);
    if (gone) throw new Error(`${sender.name} exited early: ${JSON.stringify(gone)}`);
  }
  throw new Error(`${sender.name}: no decoded video within 90 s`);
}

// All UDP of the namespace (media and ICE of both peers; signalling is TCP) dropped
// both ways, or let through again.
const FAULT_TABLE = 'lumora_hangup';
function cutUdp() {
  execFileSync('nft', ['-f', '-'], {input: [
    `add table inet ${FAULT_TABLE}`,
    `add chain inet ${FAULT_TABLE} out { type filter hook output priority 0; }`,
    `add chain inet ${FAULT_TABLE} in { type filter hook input priority 0; }`,
    `add rule inet ${FAULT_TABLE} out meta l4proto udp drop`,
    `add rule inet ${FAULT_TABLE} in meta l4proto udp drop`,
    ''].join('\n')});
}
function healUdp() {
  try { execFileSync('nft', ['delete', 'table', 'inet', FAULT_TABLE], {stdio: 'ignore'}); } catch (e) { /* not there */ }
}

// One short share hung up once the display decodes, on a healthy or a dead network.
async function runHangUp(opts, peer, sender, values, network) {
  peer.messages.length = 0;
  await peer.request({type: 'close'}, ['closed', 'error']);
  const running = startSender(sender, fill(sender.command, values));
  try {
    await firstDecodedVideo(peer, sender, running);
    await sleep(opts.hangupAfter * 1000);
    const before = (await peer.stats()).video;
    await sleep(1000);
    const after = (await peer.stats()).video;
    if (!before || !after || after.framesDecoded <= before.framesDecoded) throw new Error(`${sender.name}: frames stopped before the hang-up`);
    if (network === 'dead') cutUdp();
  } finally {
    await running.stop();
    healUdp();
    await sleep(1000);
  }
  if (!running.hangUp) throw new Error(`${sender.name} reported no hang-up figures`);
  return {name: sender.name, network, ...running.hangUp};
}

async function runHalf(opts, peer, relay, sender, values) {
  peer.messages.length = 0;
  await peer.request({type: 'close'}, ['closed', 'error']);
  const command = fill(sender.command, values);
  const running = startSender(sender, command);
  let result;
  try {
    await firstDecodedVideo(peer, sender, running);
    // libwebrtc senders start low and ramp up with their bandwidth estimate.
    await sleep(opts.warmup * 1000);
    await peer.request({type: 'measureLatency', on: true, reset: true}, ['latency', 'error']);
    const t0 = Date.now();
    const s0 = await peer.stats();
    const cpu0 = new Map(senderTree(running.measuredPid).map((p) => [p.pid, p.ticks]));
    const pss = [];
    while (Date.now() - t0 < opts.duration * 1000) {
      await sleep(Math.min(5000, opts.duration * 1000 - (Date.now() - t0)));
      pss.push(senderTree(running.measuredPid).reduce((sum, p) => sum + pssKb(p.pid), 0));
    }
    const s1 = await peer.stats();
    const tree = senderTree(running.measuredPid);
    const t1 = Date.now();
    const seconds = (t1 - t0) / 1000;
    const ticks = tree.reduce((sum, p) => sum + p.ticks - (cpu0.get(p.pid) || 0), 0);
    const v0 = s0.video;
    const v1 = s1.video;
    if (!v0 || !v1 || v1.ssrc !== v0.ssrc) throw new Error(`${sender.name}: the video stream changed during the measurement`);
    const frames = v1.framesDecoded - v0.framesDecoded;
    result = {
      name: sender.name,
      command,
      seconds,
      codec: v1.codec,
      frameSize: `${v1.frameWidth}x${v1.frameHeight}`,
      fps: frames / seconds,
      latencyP50: s1.latency ? s1.latency.p50 : null,
      latencyP95: s1.latency ? s1.latency.p95 : null,
      latencySamples: s1.latency ? s1.latency.count : 0,
      cpuCores: ticks / CLK_TCK / seconds,
      pssMB: pss.length ? pss.reduce((a, b) => a + b, 0) / pss.length / 1024 : null,
      processes: tree.length,
      mbps: ((v1.bytesReceived - v0.bytesReceived) * 8) / seconds / 1e6,
      meanQp: frames > 0 && v1.qpSum !== undefined ? (v1.qpSum - v0.qpSum) / frames : null,
      // Where the receiver's share of the latency goes: time in its jitter buffer and in the decoder, per frame.
      jitterBufferMs: (v1.jitterBufferEmittedCount || 0) > (v0.jitterBufferEmittedCount || 0)
        ? ((v1.jitterBufferDelay - v0.jitterBufferDelay) / (v1.jitterBufferEmittedCount - v0.jitterBufferEmittedCount)) * 1000 : null,
      decodeMs: frames > 0 && v1.totalDecodeTime !== undefined ? ((v1.totalDecodeTime - v0.totalDecodeTime) / frames) * 1000 : null,
      framesDropped: (v1.framesDropped || 0) - (v0.framesDropped || 0),
      packetsLost: (v1.packetsLost || 0) - (v0.packetsLost || 0),
      nack: (v1.nackCount || 0) - (v0.nackCount || 0),
      pli: (v1.pliCount || 0) - (v0.pliCount || 0),
      senderStats: running.lastSenderStats,
    };
  } finally {
    await running.stop();
    await sleep(1000);
  }
  // Ending the run was a hang-up on a healthy network.
  result.hangUp = running.hangUp ? {name: sender.name, network: 'healthy', ...running.hangUp} : null;
  return result;
}

function fmt(value, digits = 1) {
  return value === null || value === undefined || Number.isNaN(value) ? '-' : Number(value).toFixed(digits);
}

function mean(results, key) {
  const values = results.map((r) => r[key]).filter((v) => v !== null && v !== undefined);
  return values.length ? values.reduce((a, b) => a + b, 0) / values.length : null;
}

function summarize(name, results) {
  return {
    name,
    runs: results.length,
    codec: results[0].codec,
    frameSize: results[results.length - 1].frameSize,
    fps: mean(results, 'fps'),
    latencyP50: mean(results, 'latencyP50'),
    latencyP95: mean(results, 'latencyP95'),
    cpuCores: mean(results, 'cpuCores'),
    pssMB: mean(results, 'pssMB'),
    mbps: mean(results, 'mbps'),
    meanQp: mean(results, 'meanQp'),
  };
}

function printTable(rows, reference) {
  const header = ['sender', 'codec', 'size', 'fps', 'lat p50 ms', 'lat p95 ms', 'CPU cores', 'PSS MB', 'Mb/s', 'mean QP'];
  const lines = [header];
  for (const r of rows) {
    lines.push([r.name, r.codec, r.frameSize, fmt(r.fps), fmt(r.latencyP50, 0), fmt(r.latencyP95, 0), fmt(r.cpuCores, 2),
                fmt(r.pssMB, 0), fmt(r.mbps, 2), fmt(r.meanQp, 1)]);
  }
  for (const r of rows) {
    if (r === reference) continue;
    const ratio = (k) => (r[k] !== null && reference[k] ? r[k] / reference[k] : null);
    lines.push([`${r.name}/${reference.name}`, '', '', fmt(ratio('fps'), 2), fmt(ratio('latencyP50'), 2),
                fmt(ratio('latencyP95'), 2), fmt(ratio('cpuCores'), 2), fmt(ratio('pssMB'), 2), fmt(ratio('mbps'), 2),
                fmt(ratio('meanQp'), 2)]);
  }
  const widths = header.map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
  for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join('  '));
}

function describeHangUp(h) {
  const gone = h.threadsGoneMs !== null ? `${h.threadsGoneMs} ms to all engine threads gone` : `threads left after 30 s: ${h.leftover}`;
  return `${gone}, longest UI stall ${h.longestStallMs} ms (hangUp() returned after ${h.hangUpReturnedMs} ms)`;
}

function median(values) {
  const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  if (!v.length) return null;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// Per sender and network: every run's figures, then the median and the worst.
function printHangUps(hangUps) {
  console.log('');
  console.log('Hang-up, from hangUp() called until every thread the share started is gone, and the longest stall of ' +
              'the sender\'s UI thread meanwhile (ms; "dead": all UDP dropped just before the hang-up):');
  const header = ['sender', 'network', 'runs', 'threads gone, each', 'median', 'max', 'UI stall, each', 'median', 'max'];
  const lines = [header];
  const keys = [...new Set(hangUps.map((h) => `${h.name}\u0000${h.network}`))];
  for (const key of keys) {
    const [name, network] = key.split('\u0000');
    const runs = hangUps.filter((h) => h.name === name && h.network === network);
    const gone = runs.map((h) => h.threadsGoneMs);
    const stall = runs.map((h) => h.longestStallMs);
    const worst = (v) => (v.some((x) => x === null) ? 'never' : Math.max(...v));
    lines.push([name, network, runs.length, gone.map((x) => (x === null ? 'never' : x)).join(' '), fmt(median(gone), 0), worst(gone),
                stall.join(' '), fmt(median(stall), 0), worst(stall)]);
  }
  const widths = header.map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
  for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join('  '));
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const animator = spawn(opts.animator, ['--fps', String(opts.fps)], {stdio: 'inherit'});
  const peer = await DisplayPeer.start(['--measure-latency']);
  const relay = new Relay(peer);
  const url = await relay.url();
  const senders = [{name: 'chromium', command: opts.reference}, ...opts.senders];
  const results = new Map(opts.cores.flatMap((cores) => senders.map((s) => [onCores(s, cores).name, []])));
  const hangUps = [];
  let failed = false;
  try {
    for (let round = 1; round <= opts.rounds; ++round) {
      for (const cores of opts.cores) {
      for (const plain of senders) {
        const sender = onCores(plain, cores);
        const reference = results.get(onCores(senders[0], cores).name);
        const values = {url, fps: opts.fps, width: opts.width, height: opts.height,
                        bitrate: reference.length ? Math.round(mean(reference, 'mbps') * 1000) : 0};
        try {
          const r = await runHalf(opts, peer, relay, sender, values);
          results.get(sender.name).push(r);
          if (r.hangUp) hangUps.push(r.hangUp);
          console.log(`# round ${round} ${sender.name}: ${fmt(r.fps)} fps, p50 ${fmt(r.latencyP50, 0)} ms, ` +
                      `p95 ${fmt(r.latencyP95, 0)} ms, ${fmt(r.cpuCores, 2)} cores, ${fmt(r.pssMB, 0)} MB PSS, ` +
                      `${fmt(r.mbps, 2)} Mb/s, QP ${fmt(r.meanQp, 1)}, ${r.codec} ${r.frameSize}` +
                      (r.senderStats ? `, encoder ${r.senderStats.encoderImplementation}, limited by ${r.senderStats.qualityLimitationReason}, target ${fmt(r.senderStats.targetBitrate / 1e6, 2)} Mb/s` : ''));
        } catch (e) {
          failed = true;
          console.log(`# round ${round} ${sender.name}: FAILED: ${e.message}`);
        }
      }
      }
    }
    for (let round = 1; round <= opts.hangupRounds; ++round) {
      for (const sender of opts.senders) {
        for (const network of ['healthy', 'dead']) {
          const reference = results.get(onCores(senders[0], opts.cores[opts.cores.length - 1]).name) || [];
          const values = {url, fps: opts.fps, width: opts.width, height: opts.height,
                          bitrate: reference.length ? Math.round(mean(reference, 'mbps') * 1000) : 0};
          try {
            const h = await runHangUp(opts, peer, sender, values, network);
            hangUps.push(h);
            console.log(`# hang-up ${round} ${sender.name}, ${network} network: ${describeHangUp(h)}`);
          } catch (e) {
            failed = true;
            console.log(`# hang-up ${round} ${sender.name}, ${network} network: FAILED: ${e.message}`);
          }
        }
      }
    }
  } finally {
    healUdp();
    await peer.stop().catch(() => {});
    animator.kill('SIGTERM');
    relay.server.close();
  }
  const rows = [];
  for (const cores of opts.cores) {
    const here = senders.map((s) => onCores(s, cores).name).filter((name) => results.get(name).length)
      .map((name) => summarize(name, results.get(name)));
    rows.push(...here);
    if (opts.rounds > 0) {
      console.log('');
      console.log(`Sharing a moving ${opts.width}x${opts.height}@${opts.fps} screen for ${opts.duration} s per run ` +
                  `(${opts.rounds} round(s), interleaved), same display peer` +
                  (cores ? `, every sender on ${coresLabel(cores)}:` : ':'));
      if (here.length) printTable(here, here.find((r) => r.name === onCores(senders[0], cores).name) || here[0]);
    }
  }
  if (hangUps.length) printHangUps(hangUps);
  if (opts.json) {
    fs.writeFileSync(opts.json, JSON.stringify({options: opts, results: Object.fromEntries(results), summary: rows, hangUps}, null, 2));
  }
  process.exit(failed ? 1 : 0);
}

// The impaired-link benchmark (impaired_share_bench.js) drives senders the same way.
// --cores: "2,4,8,all" -> [{count: 2, set: '0-1'}, ..., {count: <all>, set: null}].
function parseCores(list) {
  const online = require('os').cpus().length;
  return list.split(',').map((item) => {
    if (item === 'all') return {count: online, set: null};
    const count = Number(item);
    if (!Number.isInteger(count) || count < 1) throw new Error(`--cores: '${item}' is not a core count`);
    if (count > online) throw new Error(`--cores: ${count} cores asked, the machine has ${online}`);
    return {count, set: count === online ? null : `0-${count - 1}`};
  });
}

function coresLabel(cores) {
  return cores.set ? `${cores.count} cores (taskset -c ${cores.set})` : `all ${cores.count} cores`;
}

// The sender as it runs on that CPU set: its name carries the core count.
function onCores(sender, cores) {
  if (!cores) return sender;
  return {name: `${sender.name}@${cores.count}`,
          command: cores.set ? `taskset -c ${cores.set} ${sender.command}` : sender.command};
}

// "name=<command>" of a --sender argument.
function parseSender(entry) {
  const eq = entry.indexOf('=');
  if (eq <= 0) throw new Error('--sender expects name=<command>');
  return {name: entry.slice(0, eq), command: entry.slice(eq + 1)};
}

module.exports = {parseSender, parseCores, coresLabel, onCores, Relay, startSender, firstDecodedVideo, senderTree, allProcesses, readStat, pssKb, fill, fmt,
                  mean, median, CLK_TCK};

if (require.main === module) {
  main().catch((e) => {
    console.error(`share-bench: ${e.stack || e}`);
    process.exit(1);
  });
}
