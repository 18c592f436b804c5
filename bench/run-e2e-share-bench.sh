#!/usr/bin/env bash
# run-e2e-share-bench.sh — the real lumora-sender, driven through its window, shares the
# moving 1920x1080@30 screen to the display peer of the sharing benchmark, interleaved
# with the benchmark's reference (Chromium's own getDisplayMedia share) in the same run,
# namespace and X server: fps, capture-to-decode latency p50/p95, CPU, PSS, bitrate and
# mean QP of both, and their ratios (bench/share_bench.js measures both the same way).
#
# Usage (root; scripts/install-deps.sh done; build with -DLUMORA_BUILD_TESTS=ON and the
# targets lumora-sender, orvane_input_injection_plugin, lumora-e2e-share-bench and
# lumora-screen-animator):
#   bench/run-e2e-share-bench.sh [--rounds 2] [--duration 30] [--warmup 20] [--json out.json] [--cores 2,4,all]
# (any option of bench/run-share-bench.sh; later ones win.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${LUMORA_BUILD_DIR:-$root/build}/bin"

for tool in lumora-e2e-share-bench lumora-screen-animator lumora-sender; do
  [ -x "$bin/$tool" ] || { echo "run-e2e-share-bench: build $tool first ($bin)" >&2; exit 2; }
done
export LUMORA_BUILD_DIR="${LUMORA_BUILD_DIR:-$root/build}"
echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
"$here/run-share-bench.sh" --rounds 2 --duration 30 --warmup 20 "$@" \
  --sender "lumora-sender=$bin/lumora-e2e-share-bench --signal {url}" || status=$?
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
