#!/usr/bin/env bash
# run-share-bench.sh — screen-sharing benchmark: senders share a moving 1920x1080@30
# Xvfb screen to the Chromium display peer (tests/peers), interleaved, in one run.
#
# Usage (root; scripts/install-deps.sh done):
#   bench/run-share-bench.sh [--duration 30] [--warmup 20] [--rounds 1] [--json out.json]
#                            [--sender 'name=<command>']...
#                            [--hangup-rounds N] [--hangup-after 5] [--hangup-only] [--cores 2,4,8,all]
#
# The reference is always measured first in each round: Chromium sharing the screen
# through getDisplayMedia (bench/chromium_sender.js). Every --sender is a command
# that connects to {url} and speaks the display-peer protocol (tests/peers/README.md);
# {bitrate} is replaced by the reference's measured bitrate in kb/s, so a sender can be
# compared at equal bitrate. Example with the bare webrtcbin/x264 sender built here
# (target lumora-gst-share-sender; see its header for the encoder options):
#   bench/run-share-bench.sh --rounds 2 \
#     --sender 'x264-superfast=build/bin/lumora-gst-share-sender --signal {url} --bitrate {bitrate} --preset superfast' \
#     --sender 'app=build/bin/lumora-connector-share-sender --signal {url}'
# (lumora-connector-share-sender is the app's WebRTCConnector sharing screen "0"; it
# sends at the adaptor's own bitrate, so compare its QP together with its Mb/s.)
#
# Hang-up latency of the app's sender (time until its engine threads are gone, longest
# UI stall), 3 hang-ups on a healthy network and 3 with all UDP dropped, nothing else:
#   bench/run-share-bench.sh --hangup-only --hangup-rounds 3 \
#     --sender 'app=build/bin/lumora-connector-share-sender --signal {url}'
# (--hangup-rounds N without --hangup-only adds them after the measured rounds.)
#
# Everything runs inside scripts/netns-run.sh (own network, Xvfb on :0, all processes
# gone at the end). The animator is taken from $LUMORA_BUILD_DIR/bin (default: build)
# when built there, otherwise compiled into a temporary directory.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ -z "${LUMORA_SHARE_BENCH_INSIDE:-}" ]; then
  export LUMORA_SHARE_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi

animator="${LUMORA_BUILD_DIR:-$root/build}/bin/lumora-screen-animator"
if [ ! -x "$animator" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  c++ -std=c++20 -O2 -o "$tmp/lumora-screen-animator" "$here/screen_animator.cpp" -lX11
  animator="$tmp/lumora-screen-animator"
fi
node "$here/share_bench.js" --animator "$animator" "$@"
