#!/usr/bin/env bash
# run-remote-screen-bench.sh — receiving the display's screen: the app's remote screen
# session (lumora-remote-screen-receiver) and headless Chromium take turns receiving the
# same H.264 stream from one SFU stand-in (tests/peers/sfu_peer.js), in one run.
#
# Usage (root; scripts/install-deps.sh done; target lumora-remote-screen-receiver built):
#   bench/run-remote-screen-bench.sh [--duration 30] [--warmup 10] [--rounds 1]
#        [--sizes 1280x720,1920x1080] [--fps 30] [--chromium-sink video|none] [--json out.json]
#        [--receiver 'name=<command with {url} {room}>']...
#        [--cores 2,4,all]   (every receiver under the same CPU set per core count)
# Quick look: bench/run-remote-screen-bench.sh --duration 10 --warmup 5 --rounds 1
#
# Everything runs inside scripts/netns-run.sh (own network, stand-in on 192.168.1.11,
# every process gone at the end). The receiver is taken from $LUMORA_BUILD_DIR/bin
# (default: build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ -z "${LUMORA_REMOTE_SCREEN_BENCH_INSIDE:-}" ]; then
  export LUMORA_REMOTE_SCREEN_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi

receiver="${LUMORA_BUILD_DIR:-$root/build}/bin/lumora-remote-screen-receiver"
if [ ! -x "$receiver" ]; then
  echo "run-remote-screen-bench: $receiver not built (ninja lumora-remote-screen-receiver)" >&2
  exit 2
fi
exec node "$here/remote_screen_bench.js" --app "$receiver" "$@"
