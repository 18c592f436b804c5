#!/usr/bin/env node
'use strict';
// Remote-screen (receiving) benchmark driver. Runs inside scripts/netns-run.sh (see
// run-remote-screen-bench.sh): one SFU stand-in (tests/peers/sfu_peer.js) publishes a
// moving canvas stream from its Chromium, and each receiver command joins the room in
// turn for the same time, alternating the order per round. Per receiver: time from the
// join being handed the room to the first picture, decoded fps, CPU (cores) and PSS of
// its process tree, the picture size it got, and what the stand-in sent meanwhile;
// then the ratios to the reference (headless Chromium).
//
//   node bench/remote_screen_bench.js --app <lumora-remote-screen-receiver> [--duration 30] [--warmup 10]
//        [--rounds 1] [--sizes 1280x720,1920x1080] [--fps 30] [--codec H264] [--host 192.168.1.11]
//        [--receiver 'name=<cmd with {url} {room}>']... [--chromium-sink video|none] [--json out.json]
//        [--cores 2,4,all]
//
// --cores LIST: every receiver, Chromium included, runs under the same CPU set of that
// many CPUs (taskset, the first N; "all": unpinned), each core count in turn within every
// round; ratios and the goal are per core count. The stand-in stays unpinned.
//
// Joins in a row (--joins N): each receiver joins N times, taking turns, and leaves as
// soon as its first picture shows; the table gives join -> first picture p50/p95/max
// and the joins that showed none within 15 s. The room is the stand-in's, made to start
// a picture the way the real server does with --like-real-server (its subscriber
// candidate 0, 1, 3 or 10 ms after its offer, in turn, and the first keyframe of every
// join lost), or a real SFU's: --sfu '<command that serves it, run inside the namespace>'
// --sfu-url ws://<addr>:<port>/ws, with tests/peers/sfu_publisher.js publishing into it.
//   node bench/remote_screen_bench.js --app <receiver> --joins 50 --like-real-server
//
// A receiver command prints `receiver-first-frame {json}` and, every second,
// `receiver-frames {"t":ms,"frames":n,...}` on its own clock; SIGTERM ends it.
const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..');
const {SfuPeer} = require(path.join(root, 'tests', 'peers', 'lib', 'sfu_peer_client'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLK_TCK = 100;  // Linux USER_HZ on every supported machine

function parseArgs(argv) {
  const opts = {app: null, duration: 30, warmup: 10, rounds: 1, sizes: '1280x720,1920x1080', fps: 30, codec: 'H264',
                host: '192.168.1.11', receivers: [], chromiumSink: 'video', json: null, joins: 0,
                likeRealServer: false, sfu: null, sfuUrl: null};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => argv[++i];
    if (a === '--app') opts.app = value();
    else if (a === '--duration') opts.duration = Number(value());
    else if (a === '--warmup') opts.warmup = Number(value());
    else if (a === '--rounds') opts.rounds = Number(value());
    else if (a === '--sizes') opts.sizes = value();
    else if (a === '--fps') opts.fps = Number(value());
    else if (a === '--codec') opts.codec = value();
    else if (a === '--host') opts.host = value();
    else if (a === '--chromium-sink') opts.chromiumSink = value();
    else if (a === '--json') opts.json = value();
    else if (a === '--joins') opts.joins = Number(value());
    else if (a === '--like-real-server') opts.likeRealServer = true;
    else if (a === '--sfu') opts.sfu = value();
    else if (a === '--sfu-url') opts.sfuUrl = value();
    else if (a === '--cores') opts.cores = value();
    else if (a === '--receiver') {
      const entry = value();
      const eq = entry.indexOf('=');
      if (eq <= 0) throw new Error('--receiver expects name=<command>');
      opts.receivers.push({name: entry.slice(0, eq), command: entry.slice(eq + 1)});
    } else throw new Error(`unknown argument ${a}`);
  }
  opts.sizeList = opts.sizes.split(',').map((s) => {
    const m = s.trim().match(/^(\d+)x(\d+)$/);
    if (!m) throw new Error(`--sizes: "${s}" is not WxH`);
    return {width: Number(m[1]), height: Number(m[2])};
  });
  if (!opts.receivers.length) {
    if (!opts.app) throw new Error('--app <lumora-remote-screen-receiver> (or --receiver) is required');
    opts.receivers.push({name: 'app', command: `${opts.app} --url {url} --room {room}`});
  }
  if (!opts.receivers.some((r) => r.name === 'chromium')) {
    opts.receivers.push({name: 'chromium', command: `node ${path.join(__dirname, 'chromium_remote_screen_receiver.js')} ` +
                                                    `--url {url} --room {room} --sink ${opts.chromiumSink}`});
  }
  return opts;
}

// --- Process tree accounting (as share_bench.js) ---------------------------------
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

// The receiver's processes: its command and every descendant, without Node (the
// reference's wrapper only drives the page) and the shell.
function receiverTree(rootPid) {
  const procs = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => readStat(Number(n))).filter(Boolean);
  const children = new Map();
  for (const p of procs) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const out = [];
  const self = procs.find((p) => p.pid === rootPid);
  if (self) out.push(self);
  const stack = [rootPid];
  while (stack.length) {
    for (const c of children.get(stack.pop()) || []) {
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

const loadavg = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

function fill(template, values) {
  return template.replace(/\{(\w+)\}/g, (all, key) => (values[key] !== undefined ? String(values[key]) : all));
}

function startReceiver(receiver, command) {
  console.log(`# ${receiver.name}: ${command}`);
  const child = spawn('/bin/sh', ['-c', `exec ${command}`], {detached: true, stdio: ['ignore', 'pipe', 'pipe']});
  const state = {child, firstFrame: null, frames: [], closed: null, events: {}, debugLines: 0};
  const lines = (stream, onLine) => {
    let out = '';
    stream.on('data', (chunk) => {
      out += chunk.toString();
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        onLine(out.slice(0, nl));
        out = out.slice(nl + 1);
      }
    });
  };
  // The app logs every signalling frame at debug level: counted, not echoed.
  lines(child.stderr, (line) => {
    if (/^\[[\w-]+\] DEBUG: /.test(line)) state.debugLines++;
    else if (line.trim()) console.log(`# ${receiver.name} ! ${line}`);
  });
  lines(child.stdout, (line) => {
    const m = line.match(/^(receiver-[a-z-]+) (.*)$/);
    let payload = null;
    if (m) {
      try { payload = JSON.parse(m[2]); } catch (e) { payload = null; }
    }
    if (m && payload && m[1] === 'receiver-first-frame') state.firstFrame = payload;
    else if (m && payload && m[1] === 'receiver-frames') state.frames.push(payload);
    else if (m && payload && m[1] === 'receiver-closed') state.closed = payload;
    else if (m && payload && m[1] === 'receiver-event') state.events[payload.what] = payload.ms;
    else if (/^\[[\w-]+\] DEBUG: /.test(line)) state.debugLines++;
    else if (line.trim()) console.log(`# ${receiver.name} | ${line}`);
  });
  state.exited = new Promise((r) => child.once('exit', (code, signal) => r({code, signal})));
  state.stop = async () => {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    const done = await Promise.race([state.exited, sleep(30000).then(() => null)]);
    if (!done) {
      console.log(`# ${receiver.name}: still running 30 s after SIGTERM, killed`);
      try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
      return state.exited;
    }
    return done;
  };
  return state;
}

async function senderVideo(peer) {
  const s = await peer.stats();
  const v = s.video || [];
  return v.length ? v[v.length - 1] : null;
}

async function runOne(opts, peer, receiver, size, round) {
  // A new client is served only once the previous one has gone.
  for (let i = 0; i < 100 && (await peer.stats()).clientConnected; ++i) await sleep(100);
  const room = `bench-${size.width}x${size.height}-${round}`;
  const running = startReceiver(receiver, fill(receiver.command, {url: peer.wsUrl, room}));
  const tree = () => receiverTree(running.child.pid);
  try {
    const started = Date.now();
    while (!running.firstFrame) {
      const gone = await Promise.race([running.exited, sleep(100).then(() => null)]);
      if (gone) throw new Error(`exited before its first frame: ${JSON.stringify(gone)}`);
      if (running.closed) throw new Error(`room closed before the first frame: ${JSON.stringify(running.closed)}`);
      if (Date.now() - started > 90000) throw new Error('no first frame within 90 s');
    }
    await sleep(opts.warmup * 1000);
    const lastFrames = () => running.frames[running.frames.length - 1];
    const f0 = lastFrames();
    const sent0 = await senderVideo(peer);
    const t0 = Date.now();
    const ticks0 = new Map(tree().map((p) => [p.pid, p.ticks]));
    const pss = [];
    const load = [loadavg()];
    while (Date.now() - t0 < opts.duration * 1000) {
      pss.push(tree().reduce((sum, p) => sum + pssKb(p.pid), 0) / 1024);
      await sleep(Math.min(2000, Math.max(0, opts.duration * 1000 - (Date.now() - t0))));
      if (running.closed) throw new Error(`room closed during the measurement: ${JSON.stringify(running.closed)}`);
    }
    // Processes that existed at the start count from there; later ones from zero.
    const ticks = tree().reduce((sum, p) => sum + p.ticks - (ticks0.get(p.pid) || 0), 0);
    const wall = (Date.now() - t0) / 1000;
    const f1 = lastFrames();
    const sent1 = await senderVideo(peer);
    load.push(loadavg());
    const fps = f0 && f1 && f1.t > f0.t ? (f1.frames - f0.frames) / ((f1.t - f0.t) / 1000) : null;
    const sentFps = sent0 && sent1 ? (sent1.framesEncoded - sent0.framesEncoded) / wall : null;
    const sentMbps = sent0 && sent1 ? ((sent1.bytesSent - sent0.bytesSent) * 8) / wall / 1e6 : null;
    return {name: receiver.name, round, size: `${size.width}x${size.height}`, ttffMs: running.firstFrame.ms,
            firstFrame: running.firstFrame, joinedMs: running.events.joined ?? null, trackMs: running.events.track ?? null, fps, cpuCores: ticks / CLK_TCK / wall, pssMB: pss.reduce((a, b) => a + b, 0) / pss.length,
            pssSamples: pss.length, received: f1 ? `${f1.width}x${f1.height}` : '?', droppedInSink: f1 && f1.dropped !== undefined ? f1.dropped : null,
            sentFps, sentMbps, sent: sent1 ? `${sent1.frameWidth}x${sent1.frameHeight}` : '?',
            sentLimit: sent1 ? sent1.qualityLimitationReason : null,
            sentEncodeMs: sent0 && sent1 && sent1.framesEncoded > sent0.framesEncoded
              ? ((sent1.totalEncodeTime - sent0.totalEncodeTime) * 1000) / (sent1.framesEncoded - sent0.framesEncoded) : null,
            sentLimitDurations: sent1 ? sent1.qualityLimitationDurations : null,
            processes: tree().map((p) => p.comm).join(' '),
            load, wall};
  } finally {
    const status = await running.stop();
    if (status && status.code !== 0 && status.signal !== 'SIGTERM') {
      console.log(`# ${receiver.name}: exited with ${JSON.stringify(status)} after SIGTERM`);
    }
  }
}

const fmt = (x, digits = 1) => (x === null || x === undefined || Number.isNaN(x) ? '-' : x.toFixed(digits));
const mean = (rows, key) => {
  const v = rows.map((r) => r[key]).filter((x) => x !== null && x !== undefined);
  return v.length ? v.reduce((a, b) => a + b, 0) / v.length : null;
};
const median = (v) => {
  const s = v.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  if (!s.length) return null;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function summarize(rows) {
  const r = rows[0];
  return {name: r.name, size: r.size, runs: rows.length, ttffMs: median(rows.map((x) => x.ttffMs)),
          ttffEach: rows.map((x) => Math.round(x.ttffMs)), fps: mean(rows, 'fps'), cpuCores: mean(rows, 'cpuCores'),
          pssMB: mean(rows, 'pssMB'), received: [...new Set(rows.map((x) => x.received))].join(','),
          sent: [...new Set(rows.map((x) => x.sent))].join(','), sentFps: mean(rows, 'sentFps'), sentMbps: mean(rows, 'sentMbps')};
}

function printTable(summary, opts) {
  const header = ['size', 'receiver', 'runs', 'first frame ms (median; each)', 'fps', 'fps/sent', 'CPU cores', 'PSS MB', 'got',
                  'sent fps', 'sent Mb/s'];
  const lines = [header];
  for (const size of opts.sizeList.map((s) => `${s.width}x${s.height}`)) {
    const rows = summary.filter((s) => s.size === size);
    for (const s of rows) {
      lines.push([size, s.name, s.runs, `${fmt(s.ttffMs, 0)}; ${s.ttffEach.join(' ')}`, fmt(s.fps),
                  fmt(s.fps !== null && s.sentFps ? s.fps / s.sentFps : null, 2), fmt(s.cpuCores, 2),
                  fmt(s.pssMB, 0), s.received, fmt(s.sentFps), fmt(s.sentMbps, 2)]);
    }
    for (const s of rows) {
      const ref = rows.find((r) => r.name === referenceOf(s.name));
      if (!ref || s === ref) continue;
      const ratio = (k) => (s[k] !== null && ref[k] ? s[k] / ref[k] : null);
      lines.push([size, `${s.name}/${ref.name}`, '', fmt(ratio('ttffMs'), 2), fmt(ratio('fps'), 2), '', fmt(ratio('cpuCores'), 2),
                  fmt(ratio('pssMB'), 2), '', '', '']);
    }
  }
  const widths = header.map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
  for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd());
}

// Chromium's row for a receiver's: the one on the same cores ("app@4" -> "chromium@4").
function referenceOf(name) {
  const at = name.indexOf('@');
  return at < 0 ? 'chromium' : `chromium${name.slice(at)}`;
}

// The target for the app at 1080p30, judged on this run's figures (per core count).
function goals(summary, opts) {
  const refs = summary.filter((s) => s.size === '1920x1080' && /^chromium(@|$)/.test(s.name));
  return refs.flatMap((ref) => summary.filter((s) => s.size === ref.size && s !== ref && referenceOf(s.name) === ref.name)
    .map((app) => goal(opts, ref, app))).filter(Boolean);
}

function goal(opts, ref, app) {
  const size = '1920x1080';
  if (!app || !ref || opts.fps !== 30) return null;
  const cpu = app.cpuCores / ref.cpuCores;
  const pss = app.pssMB / ref.pssMB;
  const checks = {fps: app.fps !== null && app.fps >= 29.5, cpu: cpu <= 0.6, pss: pss <= 0.3, size: app.received === size};
  const met = Object.values(checks).every(Boolean);
  const line = `Goal (1080p30 received at >= 29.5 fps, <= 0.6x Chromium's CPU, <= 0.3x its PSS): ` +
               `${met ? 'MET' : 'NOT MET'} — ${app.name} ${fmt(app.fps)} fps ${checks.fps ? 'ok' : 'short'}, ` +
               `CPU ${fmt(cpu, 2)}x ${checks.cpu ? 'ok' : 'over'}, PSS ${fmt(pss, 2)}x ${checks.pss ? 'ok' : 'over'}, ` +
               `picture ${app.received}${checks.size ? '' : ' (not the published size)'}; the stand-in sent ` +
               `${fmt(app.sentFps)} fps during the app's runs, ${fmt(ref.sentFps)} during Chromium's`;
  return {met, checks, cpuRatio: cpu, pssRatio: pss, fps: app.fps, line};
}

// --- Joins in a row ------------------------------------------------------------------
const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)] : null);

// One join: the receiver starts, joins, and is stopped once its first picture shows.
async function joinOnce(receiver, url, room, timeoutMs) {
  const running = startReceiver(receiver, fill(receiver.command, {url, room}));
  try {
    const started = Date.now();
    while (!running.firstFrame) {
      const gone = await Promise.race([running.exited, sleep(20).then(() => null)]);
      if (gone) return {error: `exited: ${JSON.stringify(gone)}`};
      if (running.closed) return {error: `ended: ${JSON.stringify(running.closed)}`};
      if (Date.now() - started > timeoutMs) return {error: `no picture within ${timeoutMs / 1000} s`};
    }
    return {ms: running.firstFrame.ms};
  } finally {
    await running.stop();
  }
}

async function waitForLine(child, pattern, timeoutMs) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no "${pattern}" within ${timeoutMs} ms: ${out}`)), timeoutMs);
    child.stdout.on('data', (chunk) => {
      out += chunk.toString();
      if (pattern.test(out)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)));
  });
}

async function joinsMode(opts) {
  const size = opts.sizeList[0];
  const room = 'bench-joins';
  let peer = null;
  const helpers = [];
  let url;
  let label;
  if (opts.sfu) {
    if (!opts.sfuUrl) throw new Error('--sfu needs --sfu-url');
    const sfu = spawn('/bin/sh', ['-c', `exec ${opts.sfu}`], {detached: true, stdio: ['ignore', 'ignore', 'inherit']});
    helpers.push(sfu);
    await sleep(1500);
    const publisher = spawn('node', [path.join(root, 'tests', 'peers', 'sfu_publisher.js'), '--url', opts.sfuUrl, '--room', room,
                                     '--size', `${size.width}x${size.height}`, '--fps', String(opts.fps), '--codec', opts.codec],
                            {detached: true, stdio: ['ignore', 'pipe', 'inherit']});
    helpers.push(publisher);
    await waitForLine(publisher, /sfu-publisher ready/, 60000);
    url = opts.sfuUrl;
    label = `the SFU served by "${opts.sfu}", a Chromium publisher`;
  } else {
    peer = await SfuPeer.start(['--host', opts.host]);
    const reply = await peer.request({type: 'publish', codec: opts.codec, width: size.width, height: size.height,
                                      frameRate: opts.fps}, ['published', 'error']);
    if (reply.type !== 'published') throw new Error(`publish: ${reply.message}`);
    if (opts.likeRealServer) await peer.request({type: 'loseFirstKeyframe', on: true}, ['loseFirstKeyframeSet', 'error']);
    url = peer.wsUrl;
    label = `the SFU stand-in${opts.likeRealServer ? ' made to start pictures as the real server does' : ''}`;
  }
  const timings = opts.likeRealServer ? [0, 1, 3, 10] : ['before'];
  const byReceiver = new Map(opts.receivers.map((r) => [r.name, {times: [], failures: []}]));
  try {
    for (let i = 0; i < opts.joins; ++i) {
      const order = i % 2 ? [...opts.receivers].reverse() : opts.receivers;
      for (const receiver of order) {
        if (peer) {
          for (let k = 0; k < 100 && (await peer.stats()).clientConnected; ++k) await sleep(100);
          const after = timings[i % timings.length];
          await peer.request({type: 'candidateTiming', subscriber: after}, ['candidateTimingSet', 'error']);
        } else {
          await sleep(500);  // the server sees the previous client leave
        }
        const r = await joinOnce(receiver, url, room, 15000);
        const entry = byReceiver.get(receiver.name);
        if (r.error) {
          entry.failures.push(`join ${i + 1}: ${r.error}`);
          console.log(`# join ${i + 1} ${receiver.name}: NO PICTURE (${r.error})`);
        } else {
          entry.times.push(r.ms);
          console.log(`# join ${i + 1} ${receiver.name}: first picture after ${fmt(r.ms, 0)} ms`);
        }
      }
    }
  } finally {
    if (peer) await peer.stop().catch(() => {});
    for (const h of helpers) {
      try { process.kill(-h.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    }
  }
  console.log('');
  console.log(`Joins in a row into ${label} (${opts.codec} ${size.width}x${size.height}@${opts.fps}), ${opts.joins} per ` +
              `receiver, taking turns; join -> first picture:`);
  const header = ['receiver', 'pictures', 'p50 ms', 'p95 ms', 'max ms', 'no picture'];
  const lines = [header];
  const summary = {};
  for (const [name, e] of byReceiver) {
    const sorted = [...e.times].sort((a, b) => a - b);
    summary[name] = {joins: opts.joins, pictures: sorted.length, p50: percentile(sorted, 0.5), p95: percentile(sorted, 0.95),
                     max: sorted.length ? sorted[sorted.length - 1] : null, failures: e.failures};
    const s = summary[name];
    lines.push([name, `${s.pictures}/${s.joins}`, fmt(s.p50, 0), fmt(s.p95, 0), fmt(s.max, 0), String(e.failures.length)]);
  }
  const ref = summary.chromium;
  for (const [name, s] of Object.entries(summary)) {
    if (!ref || name === 'chromium') continue;
    const ratio = (k) => (s[k] !== null && ref[k] ? s[k] / ref[k] : null);
    lines.push([`${name}/chromium`, '', fmt(ratio('p50'), 2), fmt(ratio('p95'), 2), fmt(ratio('max'), 2), '']);
  }
  const widths = header.map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
  for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd());
  if (opts.json) fs.writeFileSync(opts.json, JSON.stringify({options: opts, summary}, null, 2));
  const failed = Object.values(summary).some((s) => s.failures.length);
  process.exit(failed ? 1 : 0);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.joins > 0) return joinsMode(opts);
  if (opts.cores) {
    const {parseCores, onCores} = require('./share_bench.js');
    const plain = opts.receivers;
    opts.receivers = parseCores(opts.cores).flatMap((cores) => plain.map((r) => onCores(r, cores)));
  }
  const startLoad = loadavg();
  console.log(`# ${os.cpus().length} cores, load average ${startLoad}; ${opts.rounds} round(s) x ${opts.sizes}, ` +
              `warm-up ${opts.warmup} s, measured ${opts.duration} s per receiver`);
  const peer = await SfuPeer.start(['--host', opts.host]);
  const results = [];
  let failed = false;
  try {
    for (let round = 1; round <= opts.rounds; ++round) {
      for (const size of opts.sizeList) {
        const reply = await peer.request({type: 'publish', codec: opts.codec, width: size.width, height: size.height,
                                          frameRate: opts.fps}, ['published', 'error']);
        if (reply.type !== 'published') throw new Error(`publish: ${reply.message}`);
        // Alternate who goes first: the stand-in's encoder and the machine's load drift.
        const order = round % 2 ? opts.receivers : [...opts.receivers].reverse();
        for (const receiver of order) {
          try {
            const r = await runOne(opts, peer, receiver, size, round);
            results.push(r);
            console.log(`# round ${round} ${r.size} ${r.name}: first frame ${fmt(r.ttffMs, 0)} ms (joined ${fmt(r.joinedMs, 0)}, ` +
                        `track ${fmt(r.trackMs, 0)}), ${fmt(r.fps)} fps, ` +
                        `${fmt(r.cpuCores, 2)} cores, ${fmt(r.pssMB, 0)} MB PSS, got ${r.received}; stand-in sent ` +
                        `${r.sent} ${fmt(r.sentFps)} fps ${fmt(r.sentMbps, 2)} Mb/s (limited by ${r.sentLimit}, ` +
                        `encoding ${fmt(r.sentEncodeMs)} ms a picture; ${JSON.stringify(r.sentLimitDurations)}); load ${r.load.join(' -> ')}`);
          } catch (e) {
            failed = true;
            console.log(`# round ${round} ${size.width}x${size.height} ${receiver.name}: FAILED: ${e.message}`);
          }
        }
        await peer.request({type: 'unpublish'}, ['unpublished', 'error']);
      }
    }
  } finally {
    await peer.stop().catch(() => {});
  }
  const summary = [];
  for (const size of opts.sizeList.map((s) => `${s.width}x${s.height}`)) {
    for (const receiver of opts.receivers) {
      const rows = results.filter((r) => r.size === size && r.name === receiver.name);
      if (rows.length) summary.push(summarize(rows));
    }
  }
  const endLoad = loadavg();
  console.log('');
  console.log(`Receiving the display's screen (${opts.codec} @${opts.fps} from the SFU stand-in's Chromium), ` +
              `${opts.duration} s measured after ${opts.warmup} s, ${opts.rounds} round(s), order alternated; ` +
              `load average ${startLoad} at start, ${endLoad} at end:`);
  printTable(summary, opts);
  const g = goals(summary, opts);
  for (const one of g) console.log(one.line);
  if (opts.json) {
    fs.writeFileSync(opts.json, JSON.stringify({options: opts, load: {start: startLoad, end: endLoad}, results, summary, goal: g},
                                               null, 2));
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(`remote-screen-bench: ${e.stack || e}`);
  process.exit(1);
});
