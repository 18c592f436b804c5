#!/usr/bin/env node
'use strict';
// Wayland sharing benchmark driver. Runs as the session's user inside
// scripts/wayland-session.sh, itself inside scripts/netns-run.sh with its Xvfb (see
// run-wayland-share-bench.sh): the same display peer as share_bench.js (headless
// Chromium, tests/peers) receives, in turn and interleaved, from
//   wayland-app       the app's WebRTCConnector on PortalCaptureBackend: the GNOME
//                     session's monitor through the screen-cast portal and PipeWire,
//                     a remembered grant (restore token), so no dialog;
//   x11-app           the same connector on X11CaptureBackend (ximagesrc) sharing the
//                     namespace's Xvfb screen, as share_bench.js does;
//   chromium-wayland  Chromium's getDisplayMedia on the same Wayland session (its
//                     PipeWire capturer; the portal's dialog answered through AT-SPI).
// The moving screen: tests/support/wayland_animator.py full-screen on the Wayland
// monitor while a Wayland sender runs, bench/screen_animator.cpp on Xvfb while the X11
// sender runs; each stopped otherwise, so that one screen's drawing does not load the
// other's run. Both show the same document, box and time strip.
//
//   node bench/wayland_share_bench.js --animator <x11 animator> --x-display :0 --restore-token <uuid> [--bin <dir>]
//        [--duration 15] [--warmup 6] [--rounds 2] [--idle 5] [--json out.json] [--sender 'name=<cmd>']...
//        [--only name,name...]
//
// Per sender and round: fps, capture-to-decode latency p50/p95, sender CPU (cores) and
// PSS, Mb/s and mean QP exactly as share_bench.js measures them; beside them, over the
// same seconds, the CPU of the display server (mutter, or Xvfb for the X11 sender), of
// PipeWire with WirePlumber, of the animator, of the display peer, the pictures the
// animator drew per second, and how busy the whole machine was. --idle seconds per
// round measure each screen animated with nobody sharing (what mutter or Xvfb costs by
// itself). Extra --sender commands (placeholders as in share_bench.js, plus {x11env}:
// the environment that points a program at the X screen) run on the X screen when
// their name starts with "x11", on the Wayland monitor otherwise.
const {spawn} = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const {DisplayPeer} = require(path.join(root, 'tests', 'peers', 'lib', 'peer_client'));
const {parseSender, Relay, startSender, firstDecodedVideo, senderTree, allProcesses, pssKb, fill, fmt, mean,
       CLK_TCK} = require('./share_bench');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const WAYLAND_ANIMATOR = path.join(root, 'tests', 'support', 'wayland_animator.py');
const PROBE = path.join(__dirname, 'wayland_capture_probe.py');
const PYTHON = '/usr/bin/python3';

function parseArgs(argv) {
  let bin = path.join(process.env.LUMORA_BUILD_DIR || path.join(root, 'build'), 'bin');
  const opts = {animator: null, xDisplay: null, restoreToken: null, duration: 15, warmup: 6, rounds: 2, idle: 5,
                json: null, width: 1920, height: 1080, fps: 30, senders: null, extra: []};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => argv[++i];
    if (a === '--animator') opts.animator = value();
    else if (a === '--bin') bin = value();
    else if (a === '--x-display') opts.xDisplay = value();
    else if (a === '--restore-token') opts.restoreToken = value();
    else if (a === '--duration') opts.duration = Number(value());
    else if (a === '--warmup') opts.warmup = Number(value());
    else if (a === '--rounds') opts.rounds = Number(value());
    else if (a === '--idle') opts.idle = Number(value());
    else if (a === '--json') opts.json = value();
    else if (a === '--sender') opts.extra.push(parseSender(value()));
    else if (a === '--only') opts.only = value().split(',');
    else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.animator || !opts.xDisplay || !opts.restoreToken) {
    throw new Error('--animator, --x-display and --restore-token are required');
  }
  const connector = path.join(bin, 'lumora-connector-share-sender');
  opts.senders = [
    {name: 'wayland-app', screen: 'wayland', usesToken: true,
     command: `${connector} --signal {url} --capture portal --restore-token {token}`},
    {name: 'x11-app', screen: 'x11', command: `{x11env} ${connector} --signal {url} --capture x11`},
    {name: 'chromium-wayland', screen: 'wayland',
     command: `node ${path.join(__dirname, 'chromium_sender.js')} --signal {url} --wayland`},
    ...opts.extra.map((s) => ({...s, screen: s.name.startsWith('x11') ? 'x11' : 'wayland'})),
  ].filter((s) => !opts.only || opts.only.includes(s.name));
  return opts;
}

// --- The machine around the sender --------------------------------------------------
function ticksOf(pids) {
  const wanted = new Set(pids);
  return allProcesses().filter((p) => wanted.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0);
}

function pidsByComm(names) {
  return allProcesses().filter((p) => names.includes(p.comm)).map((p) => p.pid);
}

// Busy and total jiffies of the whole machine (/proc/stat is not per namespace: other
// work on the machine shows up here, which is the point).
function machineTicks() {
  const cpu = fs.readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const total = cpu.slice(0, 8).reduce((a, b) => a + b, 0);
  const idle = cpu[3] + cpu[4];
  return {busy: total - idle, total};
}

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

// CPU of each group of processes, in cores, between two snapshots.
function snapshot(groups) {
  const out = {at: Date.now(), machine: machineTicks(), groups: {}};
  for (const [name, pids] of Object.entries(groups)) out.groups[name] = ticksOf(pids());
  return out;
}

function coresBetween(s0, s1) {
  const seconds = (s1.at - s0.at) / 1000;
  const out = {};
  for (const name of Object.keys(s0.groups)) out[name] = (s1.groups[name] - s0.groups[name]) / CLK_TCK / seconds;
  const total = s1.machine.total - s0.machine.total;
  out.machineBusy = total > 0 ? (s1.machine.busy - s0.machine.busy) / total : null;
  return out;
}

// --- The two screens ----------------------------------------------------------------
class Screen {
  constructor(kind, opts) {
    this.kind = kind;
    this.opts = opts;
    this.child = null;
    this.fpsLines = [];
  }

  async start() {
    if (this.kind === 'wayland') {
      this.child = spawn(PYTHON, [WAYLAND_ANIMATOR, '--fps', String(this.opts.fps), '--stats-every', '2'],
                         {stdio: ['ignore', 'pipe', 'inherit']});
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('the Wayland animator did not become ready in 30 s')), 30000);
        let buffered = '';
        this.child.stdout.on('data', (chunk) => {
          buffered += chunk.toString();
          let nl;
          while ((nl = buffered.indexOf('\n')) >= 0) {
            const line = buffered.slice(0, nl);
            buffered = buffered.slice(nl + 1);
            if (line.startsWith('animator-ready')) {
              clearTimeout(timer);
              resolve();
            } else if (line.startsWith('animator-fps ')) {
              this.fpsLines.push({at: Date.now(), fps: Number(line.slice(13))});
            }
          }
        });
        this.child.once('exit', (code) => {
          clearTimeout(timer);
          reject(new Error(`the Wayland animator exited with ${code}`));
        });
      });
      // A new window is not drawn steadily at first, and for several seconds after a
      // browser's window has gone mutter starves it: the run starts once the animator
      // drew at 80 % of its rate for one report (or after 20 s, said so).
      const started = Date.now();
      const steady = () => this.fpsLines.some((l) => l.fps >= 0.8 * this.opts.fps);
      while (!steady() && Date.now() - started < 20000) await sleep(250);
      if (!steady()) console.log(`# the Wayland animator drew below ${0.8 * this.opts.fps} fps for 20 s, going on`);
    } else {
      this.child = spawn(this.opts.animator, ['--fps', String(this.opts.fps)],
                         {stdio: 'inherit', env: {...process.env, DISPLAY: this.opts.xDisplay}});
      await sleep(1000);
    }
  }

  // Pictures drawn per second between two times (the Wayland animator reports them; the
  // X11 animator draws on a timer that does not fall behind on this machine).
  drawnFps(t0, t1) {
    if (this.kind !== 'wayland') return null;
    const lines = this.fpsLines.filter((l) => l.at > t0 + 1000 && l.at <= t1 + 1000);
    return lines.length ? lines.reduce((a, l) => a + l.fps, 0) / lines.length : null;
  }

  pids() {
    return this.child && this.child.exitCode === null ? [this.child.pid] : [];
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const exited = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
    this.child = null;
    this.fpsLines = [];
    await sleep(500);
  }
}

function aroundGroups(screen, peer) {
  return {
    displayServer: () => pidsByComm(screen.kind === 'wayland' ? ['mutter'] : ['Xvfb']),
    pipewire: () => pidsByComm(['pipewire', 'wireplumber']),
    animator: () => screen.pids(),
    receiver: () => senderTree(peer.child.pid).map((p) => p.pid),
  };
}

// mutter may still be busy with a run that just ended: the next one waits until it is quiet.
async function waitForQuietCompositor() {
  const started = Date.now();
  let before = ticksOf(pidsByComm(['mutter']));
  while (Date.now() - started < 20000) {
    await sleep(1000);
    const now = ticksOf(pidsByComm(['mutter']));
    if ((now - before) / CLK_TCK < 0.1) return;
    before = now;
  }
  console.log('# mutter still busy after 20 s of waiting, going on');
}

// --- One sender's run -------------------------------------------------------------
async function runHalf(opts, peer, screen, sender, values, state) {
  peer.messages.length = 0;
  await peer.request({type: 'close'}, ['closed', 'error']);
  await waitForQuietCompositor();
  await screen.start();
  const command = fill(sender.command, values);
  let newToken = null;
  const running = startSender(sender, command, (line) => {
    const m = line.match(/^restore-token (\S+)$/);
    if (m) newToken = m[1];
  });
  // A share without a grant (a run before failed and took the token with it) gets the
  // portal's dialog, answered as a user would; the measurement starts well after.
  const dialog = sender.usesToken && !values.token ? answerPortalDialog(sender) : null;
  let result;
  try {
    await firstDecodedVideo(peer, sender, running);
    await sleep(opts.warmup * 1000);
    await peer.request({type: 'measureLatency', on: true, reset: true}, ['latency', 'error']);
    const groups = {...aroundGroups(screen, peer), sender: () => senderTree(running.measuredPid).map((p) => p.pid)};
    const t0 = Date.now();
    const s0 = await peer.stats();
    const around0 = snapshot(groups);
    // Per process, as share_bench.js: a process that ends during the run keeps its ticks out.
    const cpu0 = new Map(senderTree(running.measuredPid).map((p) => [p.pid, p.ticks]));
    const own0 = running.lastSenderStats;
    const pss = [];
    while (Date.now() - t0 < opts.duration * 1000) {
      await sleep(Math.min(5000, opts.duration * 1000 - (Date.now() - t0)));
      pss.push(senderTree(running.measuredPid).reduce((sum, p) => sum + pssKb(p.pid), 0));
    }
    const s1 = await peer.stats();
    const around1 = snapshot(groups);
    const tree = senderTree(running.measuredPid);
    const t1 = Date.now();
    const seconds = (t1 - t0) / 1000;
    const ticks = tree.reduce((sum, p) => sum + p.ticks - (cpu0.get(p.pid) || 0), 0);
    const v0 = s0.video;
    const v1 = s1.video;
    if (!v0 || !v1 || v1.ssrc !== v0.ssrc) throw new Error(`${sender.name}: the video stream changed during the measurement`);
    const frames = v1.framesDecoded - v0.framesDecoded;
    const around = coresBetween(around0, around1);
    // Let the animator report the last interval of the measurement.
    await sleep(2200);
    // A sender that reports its own statistics (Chromium): pictures captured and encoded a second.
    const own1 = running.lastSenderStats;
    const ownRate = (key) => (own0 && own1 && own1.timestamp > own0.timestamp && own0[key] != null && own1[key] != null
      ? ((own1[key] - own0[key]) * 1000) / (own1.timestamp - own0.timestamp) : null);
    result = {
      name: sender.name,
      screen: screen.kind,
      command,
      seconds,
      codec: v1.codec,
      frameSize: `${v1.frameWidth}x${v1.frameHeight}`,
      fps: frames / seconds,
      latencyP50: s1.latency ? s1.latency.p50 : null,
      latencyP95: s1.latency ? s1.latency.p95 : null,
      latencySamples: s1.latency ? s1.latency.count : 0,
      latencyUnreadable: s1.latency ? s1.latency.unreadable : 0,
      cpuCores: ticks / CLK_TCK / seconds,
      pssMB: pss.length ? pss.reduce((a, b) => a + b, 0) / pss.length / 1024 : null,
      processes: tree.length,
      mbps: ((v1.bytesReceived - v0.bytesReceived) * 8) / seconds / 1e6,
      meanQp: frames > 0 && v1.qpSum !== undefined ? (v1.qpSum - v0.qpSum) / frames : null,
      jitterBufferMs: (v1.jitterBufferEmittedCount || 0) > (v0.jitterBufferEmittedCount || 0)
        ? ((v1.jitterBufferDelay - v0.jitterBufferDelay) / (v1.jitterBufferEmittedCount - v0.jitterBufferEmittedCount)) * 1000 : null,
      displayServerCores: around.displayServer,
      pipewireCores: around.pipewire,
      animatorCores: around.animator,
      receiverCores: around.receiver,
      machineBusy: around.machineBusy,
      screenFps: screen.drawnFps(t0, t1),
      capturedFps: ownRate('sourceFrames'),
      encodedFps: ownRate('framesEncoded'),
      senderStats: running.lastSenderStats,
    };
  } finally {
    await running.stop();
    await reapGroup(sender, running.child.pid);
    if (dialog) dialog.kill('SIGTERM');
    await screen.stop();
    await sleep(1000);
    if (sender.usesToken) state.token = newToken;
  }
  if (sender.usesToken && !newToken) console.log(`# ${sender.name}: the portal handed back no restore token`);
  return result;
}

// The processes a sender started, still there after it exited (a browser's helpers
// shut down after its driver): they would load the next run, so they get 10 s, then
// SIGKILL.
function processGroup(pgid) {
  const out = [];
  for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const text = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid && fields[0] !== 'Z') out.push(Number(name));
    } catch (e) {
      // gone
    }
  }
  return out;
}

async function reapGroup(sender, pgid) {
  const started = Date.now();
  while (processGroup(pgid).length && Date.now() - started < 10000) await sleep(250);
  const left = processGroup(pgid);
  if (!left.length) return;
  console.log(`# ${sender.name}: ${left.length} of its processes still running 10 s after it exited, killed`);
  try { process.kill(-pgid, 'SIGKILL'); } catch (e) { /* gone */ }
  await sleep(500);
}

function answerPortalDialog(sender) {
  const script = path.join(root, 'tests', 'support', 'portal_dialog.py');
  console.log(`# ${sender.name}: no remembered grant, the portal's dialog is answered through AT-SPI`);
  const child = spawn(PYTHON, [script, 'share', '--timeout', '60'], {stdio: ['ignore', 'inherit', 'inherit']});
  child.on('error', () => {});
  return child;
}

// The screen animated, nobody sharing: what the display server and the animator cost alone.
async function runIdle(opts, peer, screen) {
  await waitForQuietCompositor();
  await screen.start();
  try {
    const groups = aroundGroups(screen, peer);
    await sleep(2000);
    const t0 = Date.now();
    const a0 = snapshot(groups);
    const every0 = new Map(allProcesses().map((p) => [p.pid, p]));
    await sleep(opts.idle * 1000);
    const a1 = snapshot(groups);
    const t1 = Date.now();
    const busiest = allProcesses().filter((p) => every0.has(p.pid))
      .map((p) => ({comm: p.comm, cores: (p.ticks - every0.get(p.pid).ticks) / CLK_TCK / ((t1 - t0) / 1000)}))
      .sort((a, b) => b.cores - a.cores).slice(0, 4);
    console.log(`# ${screen.kind} screen alone, busiest: ${busiest.map((b) => `${b.comm} ${fmt(b.cores, 2)}`).join(', ')}`);
    const around = coresBetween(a0, a1);
    await sleep(2200);
    return {name: `${screen.kind} screen, nobody sharing`, screen: screen.kind, displayServerCores: around.displayServer,
            pipewireCores: around.pipewire, animatorCores: around.animator, receiverCores: around.receiver,
            machineBusy: around.machineBusy, screenFps: screen.drawnFps(t0, t1)};
  } finally {
    await screen.stop();
  }
}

// The Wayland capture by itself (bench/wayland_capture_probe.py: the portal's PipeWire
// stream and nothing after it): how many pictures a sender can get, and how old each one
// already is when it arrives, next to what the senders then deliver.
async function runProbe(opts, peer, screen, state) {
  await waitForQuietCompositor();
  await screen.start();
  try {
    const groups = aroundGroups(screen, peer);
    const warmup = 3;
    const child = spawn(PYTHON, [PROBE, '--restore-token', state.token || '', '--warmup', String(warmup),
                                 '--seconds', String(opts.idle)], {stdio: ['ignore', 'pipe', 'inherit']});
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk.toString()));
    const exited = new Promise((r) => child.once('exit', (code) => r(code)));
    await sleep(warmup * 1000);
    const t0 = Date.now();
    const a0 = snapshot({...groups, probe: () => [child.pid]});
    await sleep(opts.idle * 1000);
    const a1 = snapshot({...groups, probe: () => [child.pid]});
    const t1 = Date.now();
    const code = await Promise.race([exited, sleep(20000).then(() => 'timeout')]);
    if (code !== 0) {
      child.kill('SIGKILL');
      throw new Error(`the capture probe ended with ${code}`);
    }
    const token = out.match(/^restore-token (\S+)$/m);
    state.token = token ? token[1] : null;
    const line = out.match(/^capture-probe (.*)$/m);
    if (!line) throw new Error('the capture probe printed no figures');
    const probe = JSON.parse(line[1]);
    const around = coresBetween(a0, a1);
    await sleep(2200);
    return {name: 'wayland capture alone', screen: 'wayland', captureFps: probe.fps, ageP50: probe.p50, ageP95: probe.p95,
            ageSamples: probe.frames - probe.unreadable, probeCores: around.probe, displayServerCores: around.displayServer,
            pipewireCores: around.pipewire, animatorCores: around.animator, receiverCores: around.receiver,
            machineBusy: around.machineBusy, screenFps: screen.drawnFps(t0, t1)};
  } finally {
    await screen.stop();
  }
}

// --- Report --------------------------------------------------------------------------
function summarize(name, results) {
  const keys = ['fps', 'latencyP50', 'latencyP95', 'cpuCores', 'pssMB', 'mbps', 'meanQp', 'displayServerCores',
                'pipewireCores', 'animatorCores', 'receiverCores', 'machineBusy', 'screenFps', 'capturedFps', 'encodedFps',
                'captureFps', 'ageP50', 'ageP95', 'probeCores', 'jitterBufferMs'];
  const out = {name, runs: results.length, screen: results[0].screen, codec: results[0].codec,
               frameSize: results[results.length - 1].frameSize};
  for (const k of keys) out[k] = mean(results, k);
  return out;
}

function printLines(lines) {
  const widths = lines[0].map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
  for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join('  '));
}

function printTables(rows, idleRows) {
  // CPU per picture delivered as well: the senders deliver very different rates here.
  const perPicture = (r) => (r.cpuCores != null && r.fps ? (r.cpuCores * 1000) / r.fps : null);
  const main = [['sender', 'codec', 'size', 'fps', 'lat p50 ms', 'lat p95 ms', 'CPU cores', 'CPU ms/picture', 'PSS MB',
                 'Mb/s', 'mean QP', 'jitter buffer ms']];
  for (const r of rows) {
    main.push([r.name, r.codec, r.frameSize, fmt(r.fps), fmt(r.latencyP50, 0), fmt(r.latencyP95, 0), fmt(r.cpuCores, 2),
               fmt(perPicture(r), 1), fmt(r.pssMB, 0), fmt(r.mbps, 2), fmt(r.meanQp, 1), fmt(r.jitterBufferMs, 0)]);
  }
  const byName = new Map(rows.map((r) => [r.name, r]));
  for (const [a, b] of [['wayland-app', 'x11-app'], ['wayland-app', 'chromium-wayland']]) {
    const r = byName.get(a);
    const ref = byName.get(b);
    if (!r || !ref) continue;
    const ratio = (k) => (r[k] !== null && ref[k] ? r[k] / ref[k] : null);
    const pictures = perPicture(r) !== null && perPicture(ref) ? perPicture(r) / perPicture(ref) : null;
    main.push([`${a}/${b}`, '', '', fmt(ratio('fps'), 2), fmt(ratio('latencyP50'), 2), fmt(ratio('latencyP95'), 2),
               fmt(ratio('cpuCores'), 2), fmt(pictures, 2), fmt(ratio('pssMB'), 2), fmt(ratio('mbps'), 2),
               fmt(ratio('meanQp'), 2), '']);
  }
  printLines(main);
  console.log('');
  console.log('Around each sender, over the same seconds (cores; "display server": mutter on Wayland, Xvfb on X11; ' +
              '"screen fps": pictures the Wayland animator drew):');
  const around = [['run', 'display server', 'PipeWire+WirePlumber', 'animator', 'receiver', 'screen fps',
                   'captured/encoded fps', 'machine busy']];
  for (const r of [...idleRows, ...rows]) {
    around.push([r.name, fmt(r.displayServerCores, 2), fmt(r.pipewireCores, 2), fmt(r.animatorCores, 2),
                 fmt(r.receiverCores, 2), r.screen === 'wayland' ? fmt(r.screenFps) : '30 (timer)',
                 r.capturedFps != null ? `${fmt(r.capturedFps)} / ${fmt(r.encodedFps)}` : '',
                 r.machineBusy == null ? '-' : `${Math.round(r.machineBusy * 100)} %`]);
  }
  printLines(around);
  const probe = idleRows.find((r) => r.captureFps != null);
  if (probe) {
    console.log('');
    console.log(`Wayland capture alone (the portal's PipeWire stream read by a probe, nothing encoded): ` +
                `${fmt(probe.captureFps)} pictures a second, each ${fmt(probe.ageP50, 0)} ms old at p50 and ` +
                `${fmt(probe.ageP95, 0)} ms at p95 when it arrives (time strip against the clock), ` +
                `mutter ${fmt(probe.displayServerCores, 2)} cores, the probe ${fmt(probe.probeCores, 2)}.`);
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  console.log(`# load average at the start: ${loadAverage()}`);
  const peer = await DisplayPeer.start(['--measure-latency']);
  const relay = new Relay(peer);
  const url = await relay.url();
  const screens = {wayland: new Screen('wayland', opts), x11: new Screen('x11', opts)};
  const results = new Map(opts.senders.map((s) => [s.name, []]));
  const idle = {wayland: [], x11: []};
  const probes = [];
  const state = {token: opts.restoreToken};
  // Points a program at the X screen; the session's Wayland variables would otherwise
  // steer Qt and GStreamer to the Wayland monitor.
  const x11env = `env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 DISPLAY=${opts.xDisplay}`;
  let failed = false;
  try {
    for (let round = 1; round <= opts.rounds; ++round) {
      if (opts.idle > 0) {
        for (const kind of ['wayland', 'x11']) {
          try {
            const r = await runIdle(opts, peer, screens[kind]);
            idle[kind].push(r);
            console.log(`# round ${round} ${r.name}: display server ${fmt(r.displayServerCores, 2)} cores, animator ` +
                        `${fmt(r.animatorCores, 2)}, screen ${fmt(r.screenFps)} fps, machine ${fmt(r.machineBusy * 100, 0)} % busy`);
          } catch (e) {
            failed = true;
            console.log(`# round ${round} ${kind} screen alone: FAILED: ${e.message}`);
          }
        }
      }
      if (opts.idle > 0 && opts.senders.some((s) => s.usesToken)) {
        try {
          const r = await runProbe(opts, peer, screens.wayland, state);
          probes.push(r);
          console.log(`# round ${round} ${r.name}: ${fmt(r.captureFps)} pictures a second, ${fmt(r.ageP50, 0)} / ` +
                      `${fmt(r.ageP95, 0)} ms old (p50 / p95) on arrival, probe ${fmt(r.probeCores, 2)} cores, mutter ` +
                      `${fmt(r.displayServerCores, 2)}, screen ${fmt(r.screenFps)} fps, machine ${fmt(r.machineBusy * 100, 0)} % busy`);
        } catch (e) {
          failed = true;
          console.log(`# round ${round} wayland capture alone: FAILED: ${e.message}`);
        }
      }
      for (const sender of opts.senders) {
        const values = {url, fps: opts.fps, width: opts.width, height: opts.height, token: state.token || '', x11env};
        try {
          const r = await runHalf(opts, peer, screens[sender.screen], sender, values, state);
          results.get(sender.name).push(r);
          console.log(`# round ${round} ${sender.name}: ${fmt(r.fps)} fps, p50 ${fmt(r.latencyP50, 0)} ms, ` +
                      `p95 ${fmt(r.latencyP95, 0)} ms, ${fmt(r.cpuCores, 2)} cores, ${fmt(r.pssMB, 0)} MB PSS, ` +
                      `${fmt(r.mbps, 2)} Mb/s, QP ${fmt(r.meanQp, 1)}, ${r.codec} ${r.frameSize}; ` +
                      `${r.screen === 'wayland' ? 'mutter' : 'Xvfb'} ${fmt(r.displayServerCores, 2)} cores, ` +
                      `animator ${fmt(r.animatorCores, 2)}, screen ${r.screenFps === null ? '-' : fmt(r.screenFps)} fps, ` +
                      `receiver ${fmt(r.receiverCores, 2)}, machine ${fmt(r.machineBusy * 100, 0)} % busy, ` +
                      `latency from ${r.latencySamples} pictures (${r.latencyUnreadable} unreadable)` +
                      (r.senderStats ? `; encoder ${r.senderStats.encoderImplementation}, limited by ` +
                                       `${r.senderStats.qualityLimitationReason}, captured ${fmt(r.capturedFps)} fps, ` +
                                       `encoded ${fmt(r.encodedFps)} fps` : ''));
        } catch (e) {
          failed = true;
          console.log(`# round ${round} ${sender.name}: FAILED: ${e.message}`);
        }
      }
    }
  } finally {
    await screens.wayland.stop();
    await screens.x11.stop();
    await peer.stop().catch(() => {});
    relay.server.close();
  }
  const rows = opts.senders.filter((s) => results.get(s.name).length).map((s) => summarize(s.name, results.get(s.name)));
  const idleRows = ['wayland', 'x11'].filter((k) => idle[k].length).map((k) => ({...summarize(idle[k][0].name, idle[k]), screen: k}));
  if (probes.length) idleRows.push(summarize(probes[0].name, probes));
  console.log('');
  console.log(`Sharing a moving ${opts.width}x${opts.height}@${opts.fps} screen for ${opts.duration} s per run ` +
              `(${opts.rounds} round(s), interleaved), same display peer; load average at the end: ${loadAverage()}`);
  if (rows.length) printTables(rows, idleRows);
  if (opts.json) {
    fs.writeFileSync(opts.json, JSON.stringify({options: opts, results: Object.fromEntries(results), idle, probes, summary: rows,
                                                idleSummary: idleRows}, null, 2));
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(`wayland-share-bench: ${e.stack || e}`);
  process.exit(1);
});
