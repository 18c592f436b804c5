#!/usr/bin/env bash
# run-e2e-latency-bench.sh — latencies through the real lumora-sender, driven through its
# window against the simulated display, p50/p95: Next pressed -> role screen shown; Share
# pressed in the selection dialog -> first picture shown at the display; the display
# dropping the socket -> the app's new opening, and -> its acknowledgement of a message
# the display wrote after the drop; beside them the floor of one TLS WebSocket opening.
#
# Usage (root; scripts/install-deps.sh done; build with -DLUMORA_BUILD_TESTS=ON and the
# targets lumora-sender, orvane_input_injection_plugin and lumora-e2e-latency-bench):
#   bench/run-e2e-latency-bench.sh [--cycles 20] [--drops 50]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${LUMORA_BUILD_DIR:-$root/build}/bin"

if [ -z "${LUMORA_E2E_LATENCY_BENCH_INSIDE:-}" ]; then
  for tool in lumora-e2e-latency-bench lumora-sender; do
    [ -x "$bin/$tool" ] || { echo "run-e2e-latency-bench: build $tool first ($bin)" >&2; exit 2; }
  done
  export LUMORA_E2E_LATENCY_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi
echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/lumora-e2e-latency-bench" "$@"
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
