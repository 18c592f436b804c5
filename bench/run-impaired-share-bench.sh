#!/usr/bin/env bash
# run-impaired-share-bench.sh — the sharing benchmark over a slow or lossy link: Chromium's
# own share (reference) and the app's sender, each condition in turn, in one run.
#
# Usage (root; scripts/install-deps.sh done; target lumora-connector-share-sender built):
#   bench/run-impaired-share-bench.sh [--impair all|loss2,3mbit,1mbit,1mbit-loss2,step]
#       [--warmup 15] [--baseline 10] [--impaired 20] [--step 8] [--after 20] [--json out.json] [--no-reference]
#       [--sender 'name=<command with {url}>']...
#       [--cores 2,4,all]   (every sender, the reference too, under the same CPU set per core count)
#
# Without --sender the app's WebRTCConnector ($LUMORA_BUILD_DIR/bin/lumora-connector-share-sender,
# default build/) is measured. Conditions and figures: see bench/impaired_share_bench.js.
# Everything runs inside scripts/netns-run.sh; the tc/nftables rules go with the namespace.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

if [ -z "${LUMORA_IMPAIRED_BENCH_INSIDE:-}" ]; then
  export LUMORA_IMPAIRED_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi

bin="${LUMORA_BUILD_DIR:-$root/build}/bin"
animator="$bin/lumora-screen-animator"
if [ ! -x "$animator" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  c++ -std=c++20 -O2 -o "$tmp/lumora-screen-animator" "$here/screen_animator.cpp" -lX11
  animator="$tmp/lumora-screen-animator"
fi
args=("$@")
case " $* " in
  *" --sender "*) ;;
  *) args+=(--sender "app=$bin/lumora-connector-share-sender --signal {url}") ;;
esac
node "$here/impaired_share_bench.js" --animator "$animator" "${args[@]}"
