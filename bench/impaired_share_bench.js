#!/usr/bin/env node
'use strict';
// Sharing over a slow or lossy link. Runs inside scripts/netns-run.sh (see
// run-impaired-share-bench.sh): the same moving screen, display peer and senders as
// share_bench.js, but each sender's measured window has three phases —
//   baseline (healthy link) -> impaired -> lifted (healthy again)
// — and the impairment applies only to the media going to the display (the selected
// ICE pair's display address and port; RTCP and feedback back to the sender pass):
//   loss2        2 % random loss (nftables numgen, on the display's input hook, so the
//                sender's socket never sees an error)
//   3mbit        3 Mb/s bottleneck with a 100 ms queue (htb class, burst 6000, bfifo 37.5 kB)
//   1mbit        1 Mb/s bottleneck with a 100 ms queue (bfifo 12.5 kB)
//   1mbit-loss2  1 Mb/s bottleneck, then 2 % loss behind it
//   step         unlimited -> 1 Mb/s for a short time (--step seconds) -> unlimited
// Media between two peers of one namespace flows over `lo` even between the veth
// addresses, so the bottleneck is an htb qdisc on `lo` with a u32 filter on the display's
// address and port; everything else bypasses it (no default class).
//
// Per condition and sender, in one run, the reference (Chromium's own share) first:
// over the impaired phase — delivered fps, longest freeze (largest gap between decoded
// pictures, from the display's per-frame timeline), capture-to-decode latency p50/p95
// (time strip), received Mb/s, offered Mb/s at the bottleneck (an nftables counter on the
// output hook: every byte the sender offered, whether the queue then sent or dropped it),
// mean QP; after the lift — time until the received rate is back to 90 % of the
// baseline's (the start of the first 2-s window with 90 % of its Mb/s and of its fps), the age of the oldest picture shown
// after the lift, and the longest freeze after the lift.
//
//   node bench/impaired_share_bench.js --animator <path> [--conditions all|loss2,3mbit,...]
//        [--warmup 15] [--baseline 10] [--impaired 20] [--step 8] [--after 20]
//        [--reference '<cmd>' | --no-reference] [--sender 'name=<cmd>']... [--json out.json]
//        [--cores 2,4,all]
// --cores LIST: every sender, the reference included, under the same CPU set of that many
// CPUs per core count (taskset, as share_bench.js), in turn for each condition; each
// table then gives every sender's ratios to the reference on the same cores.
const {execFileSync} = require('child_process');
const fs = require('fs');
const path = require('path');
const {DisplayPeer} = require(path.join(__dirname, '..', 'tests', 'peers', 'lib', 'peer_client'));
const {parseSender, parseCores, onCores, Relay, startSender, firstDecodedVideo, fill, fmt} = require('./share_bench');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// rate: kb/s of the bottleneck (null: none); queue: bytes of its bfifo (100 ms at the rate).
const CONDITIONS = {
  'loss2': {label: '2 % loss', rate: null, queue: null, loss: 2},
  '3mbit': {label: '3 Mb/s, 100 ms queue', rate: 3000, queue: 37500, loss: 0},
  '1mbit': {label: '1 Mb/s, 100 ms queue', rate: 1000, queue: 12500, loss: 0},
  '1mbit-loss2': {label: '1 Mb/s, 100 ms queue + 2 % loss', rate: 1000, queue: 12500, loss: 2},
  'step': {label: 'step: unlimited -> 1 Mb/s (100 ms queue) -> unlimited', rate: 1000, queue: 12500, loss: 0, step: true},
};

function parseArgs(argv) {
  const opts = {animator: null, conditions: Object.keys(CONDITIONS), warmup: 15, baseline: 10, impaired: 20, step: 8,
                after: 20, json: null, fps: 30, width: 1920, height: 1080,
                reference: `node ${path.join(__dirname, 'chromium_sender.js')} --signal {url}`, senders: []};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => argv[++i];
    if (a === '--animator') opts.animator = value();
    else if (a === '--conditions' || a === '--impair') {
      const v = value();
      opts.conditions = v === 'all' ? Object.keys(CONDITIONS) : v.split(',');
    } else if (a === '--warmup') opts.warmup = Number(value());
    else if (a === '--baseline') opts.baseline = Number(value());
    else if (a === '--impaired') opts.impaired = Number(value());
    else if (a === '--step') opts.step = Number(value());
    else if (a === '--after') opts.after = Number(value());
    else if (a === '--json') opts.json = value();
    else if (a === '--reference') opts.reference = value();
    else if (a === '--no-reference') opts.reference = null;
    else if (a === '--sender') opts.senders.push(parseSender(value()));
    else if (a === '--cores') opts.cores = parseCores(value());
    else throw new Error(`unknown argument ${a}`);
  }
  if (!opts.animator) throw new Error('--animator <path> is required');
  for (const c of opts.conditions) if (!CONDITIONS[c]) throw new Error(`unknown condition ${c} (${Object.keys(CONDITIONS).join(', ')})`);
  return opts;
}

// --- The link to the display -------------------------------------------------------
const TABLE = 'lumora_impair';

function run(cmd, args, input) {
  return execFileSync(cmd, args, {encoding: 'utf8', input, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe']});
}

// The offered-bytes counter stays for the whole window (baseline and lifted phases too).
function addCounter(dst) {
  run('nft', ['-f', '-'], [
    `add table inet ${TABLE}`,
    `add counter inet ${TABLE} offered`,
    `add chain inet ${TABLE} out { type filter hook output priority -300; }`,
    `add chain inet ${TABLE} in { type filter hook input priority 0; }`,
    `add rule inet ${TABLE} out ip daddr ${dst.address} udp dport ${dst.port} counter name offered`,
    ''].join('\n'));
}

function readCounter() {
  const text = run('nft', ['list', 'counter', 'inet', TABLE, 'offered']);
  const m = text.match(/packets (\d+) bytes (\d+)/);
  if (!m) throw new Error(`cannot read the nft counter: ${text}`);
  return {packets: Number(m[1]), bytes: Number(m[2])};
}

function impair(condition, dst) {
  if (condition.loss) {
    run('nft', ['add', 'rule', 'inet', TABLE, 'in', 'ip', 'daddr', dst.address, 'udp', 'dport', String(dst.port),
                'numgen', 'random', 'mod', '100', '<', String(condition.loss), 'drop']);
  }
  if (condition.rate) {
    const tc = (...args) => run('tc', args);
    tc('qdisc', 'add', 'dev', 'lo', 'root', 'handle', '1:', 'htb');
    tc('class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:1', 'htb', 'rate', `${condition.rate}kbit`,
       'ceil', `${condition.rate}kbit`, 'burst', '6000', 'cburst', '6000');
    tc('qdisc', 'add', 'dev', 'lo', 'parent', '1:1', 'handle', '10:', 'bfifo', 'limit', String(condition.queue));
    tc('filter', 'add', 'dev', 'lo', 'parent', '1:', 'protocol', 'ip', 'prio', '1', 'u32',
       'match', 'ip', 'dst', `${dst.address}/32`, 'match', 'ip', 'dport', String(dst.port), '0xffff', 'flowid', '1:1');
  }
}

// The htb class's own account: what it sent on and how many packets its queue dropped.
function classStats() {
  const text = run('tc', ['-s', 'class', 'show', 'dev', 'lo']);
  const m = text.match(/class htb 1:1[\s\S]*?Sent (\d+) bytes (\d+) pkt \(dropped (\d+)/);
  return m ? {bytes: Number(m[1]), packets: Number(m[2]), dropped: Number(m[3]), text} : {text};
}

// The limit goes as a real one does (a busy access point frees up): the link becomes
// fast and what waits in its queue goes on. Deleting the qdisc instead would throw that
// queue away, a burst of loss that no real link shows at this moment.
function lift() {
  try {
    run('tc', ['class', 'change', 'dev', 'lo', 'parent', '1:', 'classid', '1:1', 'htb', 'rate', '10gbit',
               'ceil', '10gbit', 'burst', '200000', 'cburst', '200000']);
  } catch (e) { /* no rate limit */ }
  try { run('nft', ['flush', 'chain', 'inet', TABLE, 'in']); } catch (e) { /* none */ }
}

function removeAll() {
  lift();
  try { run('tc', ['qdisc', 'del', 'dev', 'lo', 'root']); } catch (e) { /* none */ }
  try { run('nft', ['delete', 'table', 'inet', TABLE]); } catch (e) { /* none */ }
}

// --- Figures from the display's per-frame timeline ([arrival ms, strip ms | null]) ---
function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : null;
}

// Largest gap between decoded pictures within (from, to], counting the gap from the last
// picture before `from` and the one still open at `to`.
function longestFreeze(timeline, from, to) {
  return longestFreezeAt(timeline, from, to).ms;
}

// The same, with where the gap began (ms from `from`).
function longestFreezeAt(timeline, from, to) {
  let last = null;
  let worst = {ms: 0, atMs: 0};
  const consider = (end) => {
    const start = last === null ? from : last;
    if (end - start > worst.ms) worst = {ms: end - start, atMs: start - from};
  };
  for (const [t] of timeline) {
    if (t <= from) { last = t; continue; }
    if (t > to) break;
    consider(t);
    last = t;
  }
  consider(to);
  return worst;
}

function ages(timeline, from, to) {
  return timeline.filter(([t, v]) => t > from && t <= to && v !== null).map(([t, v]) => t - v);
}

// --- One sender under one condition ---------------------------------------------------
async function runOne(opts, peer, sender, condition, values) {
  peer.messages.length = 0;
  await peer.request({type: 'close'}, ['closed', 'error']);
  const command = fill(sender.command, values);
  const running = startSender(sender, command);
  const polls = [];  // {t, video} once a second, for the recovery curve
  const poll = async () => {
    const s = await peer.stats();
    polls.push({t: Date.now(), video: s.video, pair: s.selectedPair});
    return s;
  };
  let result;
  try {
    await firstDecodedVideo(peer, sender, running);
    await sleep(opts.warmup * 1000);
    const first = await poll();
    const pair = first.selectedPair;
    if (!pair || !pair.local || !pair.localPort) throw new Error('no selected candidate pair at the display');
    const dst = {address: pair.local, port: pair.localPort};
    addCounter(dst);
    await peer.request({type: 'measureLatency', on: true, reset: true, timeline: true}, ['latency', 'error']);
    const impairedSeconds = condition.step ? opts.step : opts.impaired;
    const phase = {};
    const mark = async (name) => {
      const s = await poll();
      phase[name] = {t: polls[polls.length - 1].t, video: s.video, counter: readCounter()};
    };
    const waitUntil = async (deadline) => {
      while (Date.now() < deadline - 1000) {
        await sleep(1000 - ((Date.now() - phase.baseline.t) % 1000));
        await poll();
      }
      await sleep(Math.max(0, deadline - Date.now()));
    };
    await mark('baseline');
    await waitUntil(phase.baseline.t + opts.baseline * 1000);
    impair(condition, dst);
    await mark('impaired');
    await waitUntil(phase.impaired.t + impairedSeconds * 1000);
    const tcStats = condition.rate ? classStats() : null;
    lift();
    await mark('lifted');
    const lifted = phase.lifted.t;
    await waitUntil(lifted + opts.after * 1000);
    await mark('end');
    const taken = await peer.request({type: 'measureLatency', on: true, takeTimeline: true}, ['latency', 'error']);
    const timeline = taken.timeline || [];
    const last = polls[polls.length - 1].pair;
    if (!last || last.localPort !== dst.port || last.local !== dst.address) {
      throw new Error(`the selected pair changed during the run (${JSON.stringify(pair)} -> ${JSON.stringify(last)})`);
    }

    const span = (a, b) => {
      const v0 = phase[a].video;
      const v1 = phase[b].video;
      if (!v0 || !v1 || v0.ssrc !== v1.ssrc) throw new Error(`${sender.name}: the video stream changed during the run`);
      const seconds = (phase[b].t - phase[a].t) / 1000;
      const frames = v1.framesDecoded - v0.framesDecoded;
      const lat = ages(timeline, phase[a].t, phase[b].t).sort((x, y) => x - y);
      return {
        seconds,
        fps: frames / seconds,
        mbps: ((v1.bytesReceived - v0.bytesReceived) * 8) / seconds / 1e6,
        offeredMbps: ((phase[b].counter.bytes - phase[a].counter.bytes) * 8) / seconds / 1e6,
        meanQp: frames > 0 && v1.qpSum !== undefined ? (v1.qpSum - v0.qpSum) / frames : null,
        freezeMs: longestFreeze(timeline, phase[a].t, phase[b].t),
        freezeAtMs: longestFreezeAt(timeline, phase[a].t, phase[b].t).atMs,
        latencyP50: percentile(lat, 50),
        latencyP95: percentile(lat, 95),
        oldestMs: lat.length ? lat[lat.length - 1] : null,
        // Per picture, in arrival order: [ms into the span, age ms] (for --json readers).
        ages: timeline.filter(([t, v]) => t > phase[a].t && t <= phase[b].t && v !== null).map(([t, v]) => [t - phase[a].t, t - v]),
        // Pictures the strip reader saw against those the decoder counted: a check that
        // the timeline (freezes, ages) saw every picture.
        timelineFrames: timeline.filter(([t]) => t > phase[a].t && t <= phase[b].t).length,
        decodedFrames: frames,
        packetsLost: (v1.packetsLost || 0) - (v0.packetsLost || 0),
        nack: (v1.nackCount || 0) - (v0.nackCount || 0),
        pli: (v1.pliCount || 0) - (v0.pliCount || 0),
        keyFrames: (v1.keyFramesDecoded || 0) - (v0.keyFramesDecoded || 0),
      };
    };
    const baseline = span('baseline', 'impaired');
    const impaired = span('impaired', 'lifted');
    const after = span('lifted', 'end');
    // Recovery: the first 2-s window after the lift whose received rate and frame rate
    // are both back to 90 % of the baseline's; its start, from the lift (0: never fell).
    let recoverMs = null;
    const afterPolls = polls.filter((p) => p.t >= lifted && p.video);
    const start = polls.filter((p) => p.t <= lifted && p.video).pop();
    const series = [start, ...afterPolls];
    for (let i = 0; i < series.length && recoverMs === null; ++i) {
      for (let j = i + 1; j < series.length; ++j) {
        const dt = (series[j].t - series[i].t) / 1000;
        if (dt < 1.9) continue;
        const mbps = ((series[j].video.bytesReceived - series[i].video.bytesReceived) * 8) / dt / 1e6;
        const fps = (series[j].video.framesDecoded - series[i].video.framesDecoded) / dt;
        if (mbps >= 0.9 * baseline.mbps && fps >= 0.9 * baseline.fps) recoverMs = Math.max(0, series[i].t - lifted);
        break;
      }
    }
    // Received Mb/s per poll interval from the impairment on: how the rate fell and came back.
    const curve = [];
    const fromImpaired = polls.filter((p) => p.t >= phase.impaired.t && p.video);
    for (let k = 1; k < fromImpaired.length; ++k) {
      const a = fromImpaired[k - 1];
      const b = fromImpaired[k];
      curve.push([Math.round((b.t - lifted) / 100) / 10,
                  Math.round(((b.video.bytesReceived - a.video.bytesReceived) * 8) / (b.t - a.t)) / 1e3]);
    }
    result = {
      name: sender.name, command, condition: condition.key, display: dst, baseline, impaired, after, curve,
      recoverMs, recoveredWithin: opts.after,
      tcClass: tcStats ? {bytes: tcStats.bytes, packets: tcStats.packets, dropped: tcStats.dropped} : null,
      senderStats: running.lastSenderStats,
    };
    if (tcStats && !tcStats.bytes) console.log(`# WARNING: the htb class saw no media:\n${tcStats.text}`);
  } finally {
    removeAll();
    await running.stop();
    await sleep(1000);
  }
  return result;
}

function describe(r) {
  const i = r.impaired;
  const tc = r.tcClass ? `; htb class sent ${(r.tcClass.bytes / 1e6).toFixed(2)} MB in ${r.tcClass.packets} pkt, ` +
                         `queue dropped ${r.tcClass.dropped} pkt` : '';
  return `baseline ${fmt(r.baseline.fps)} fps ${fmt(r.baseline.mbps, 2)} Mb/s; impaired ${fmt(i.fps)} fps, ` +
         `freeze ${fmt(i.freezeMs, 0)} ms (from ${fmt(i.freezeAtMs / 1000, 1)} s in), p50/p95 ${fmt(i.latencyP50, 0)}/${fmt(i.latencyP95, 0)} ms, ` +
         `${fmt(i.mbps, 2)} Mb/s received of ${fmt(i.offeredMbps, 2)} offered, QP ${fmt(i.meanQp, 1)}, ` +
         `lost ${i.packetsLost}, NACK ${i.nack}, PLI ${i.pli}, key frames ${i.keyFrames}, ` +
         `timeline ${i.timelineFrames}/${i.decodedFrames} decoded; after lift: recovered ` +
         `${r.recoverMs === null ? `not within ${r.recoveredWithin} s` : `${(r.recoverMs / 1000).toFixed(1)} s`}, ` +
         `oldest picture ${fmt(r.after.oldestMs, 0)} ms, freeze ${fmt(r.after.freezeMs, 0)} ms, ` +
         `${fmt(r.after.fps)} fps ${fmt(r.after.mbps, 2)} Mb/s${tc}` +
         (r.senderStats && r.senderStats.targetBitrate ? `; sender target ${fmt(r.senderStats.targetBitrate / 1e6, 2)} Mb/s at the end` : '');
}

function printTable(condition, rows) {
  console.log('');
  console.log(`${condition.label} (impaired ${condition.step ? 'step' : 'phase'} figures; after the lift: recovery, oldest picture):`);
  const header = ['sender', 'base fps', 'base Mb/s', 'fps', 'freeze ms', 'lat p50', 'lat p95', 'rx Mb/s', 'offered Mb/s',
                  'QP', 'recover s', 'oldest after lift ms', 'freeze after lift ms'];
  const lines = [header];
  for (const r of rows) {
    const i = r.impaired;
    lines.push([r.name, fmt(r.baseline.fps), fmt(r.baseline.mbps, 2), fmt(i.fps), fmt(i.freezeMs, 0), fmt(i.latencyP50, 0),
                fmt(i.latencyP95, 0), fmt(i.mbps, 2), fmt(i.offeredMbps, 2), fmt(i.meanQp, 1),
                r.recoverMs === null ? `>${r.recoveredWithin}` : (r.recoverMs / 1000).toFixed(1), fmt(r.after.oldestMs, 0),
                fmt(r.after.freezeMs, 0)]);
  }
  // Ratios to the reference on the same cores ("app@4" to "chromium@4").
  for (const r of rows) {
    const at = r.name.indexOf('@');
    const ref = rows.find((x) => x.name === (at < 0 ? 'chromium' : `chromium${r.name.slice(at)}`));
    if (!ref || ref === r) continue;
    const ratio = (a, b) => (a !== null && a !== undefined && b ? a / b : null);
    const i = r.impaired;
    const j = ref.impaired;
    lines.push([`${r.name}/${ref.name}`, fmt(ratio(r.baseline.fps, ref.baseline.fps), 2), '', fmt(ratio(i.fps, j.fps), 2),
                fmt(ratio(i.freezeMs, j.freezeMs), 2), fmt(ratio(i.latencyP50, j.latencyP50), 2),
                fmt(ratio(i.latencyP95, j.latencyP95), 2), '', '', fmt(ratio(i.meanQp, j.meanQp), 2), '', '', '']);
  }
  const widths = header.map((_, k) => Math.max(...lines.map((l) => String(l[k]).length)));
  for (const l of lines) console.log(l.map((c, k) => String(c).padEnd(widths[k])).join('  '));
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  removeAll();
  const {spawn} = require('child_process');
  const animator = spawn(opts.animator, ['--fps', String(opts.fps)], {stdio: 'inherit'});
  const peer = await DisplayPeer.start(['--measure-latency']);
  const relay = new Relay(peer);
  const url = await relay.url();
  // Without the reference (--no-reference) a run takes half as long: for trying a change.
  const plain = [...(opts.reference ? [{name: 'chromium', command: opts.reference}] : []), ...opts.senders];
  const senders = opts.cores ? opts.cores.flatMap((cores) => plain.map((sender) => onCores(sender, cores))) : plain;
  const results = [];
  let failed = false;
  console.log(`# load average at start: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  try {
    for (const key of opts.conditions) {
      const condition = {key, ...CONDITIONS[key]};
      for (const sender of senders) {
        const values = {url, fps: opts.fps, width: opts.width, height: opts.height, bitrate: 0};
        try {
          const r = await runOne(opts, peer, sender, condition, values);
          r.loadavg = fs.readFileSync('/proc/loadavg', 'utf8').trim();
          results.push(r);
          console.log(`# ${key} ${sender.name}: ${describe(r)} (load ${r.loadavg.split(' ').slice(0, 3).join(' ')})`);
          console.log(`# ${key} ${sender.name}: received Mb/s per second, s from the lift: ` +
                      r.curve.map(([t, v]) => `${t}:${v.toFixed(2)}`).join(' '));
        } catch (e) {
          failed = true;
          console.log(`# ${key} ${sender.name}: FAILED: ${e.message}`);
        }
      }
    }
  } finally {
    removeAll();
    await peer.stop().catch(() => {});
    animator.kill('SIGTERM');
    relay.server.close();
  }
  console.log('');
  console.log(`Sharing a moving ${opts.width}x${opts.height}@${opts.fps} screen: warm-up ${opts.warmup} s, baseline ` +
              `${opts.baseline} s, impaired ${opts.impaired} s (step ${opts.step} s), after the lift ${opts.after} s; ` +
              `load average at the end: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  for (const key of opts.conditions) {
    const rows = results.filter((r) => r.condition === key);
    if (rows.length) printTable({key, ...CONDITIONS[key]}, rows);
  }
  if (opts.json) fs.writeFileSync(opts.json, JSON.stringify({options: opts, results}, null, 2));
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(`impaired-share-bench: ${e.stack || e}`);
  removeAll();
  process.exit(1);
});
