#!/usr/bin/env bash
# run-e2e-latency-bench.sh — latencies through the real lumora-sender, driven through its
# window against the simulated display, p50/p95: Next pressed -> role screen shown; Share
# pressed in the selection dialog -> first picture shown at the display; the display
# dropping the socket -> the app's new opening, and -> its acknowledgement of a message
# the display wrote after the drop; beside them the floor of one TLS WebSocket opening.
#
# Usage (root; scripts/install-deps.sh done; build with -DLUMORA_BUILD_TESTS=ON and the
# targets lumora-sender, orvane_input_injection_plugin and lumora-e2e-latency-bench):
#   bench/run-e2e-latency-bench.sh [--cycles 20] [--drops 50] [--cores 2,4,all]
# --cores LIST: the whole measurement once per core count, the program, the display and
# the floor's own TLS opening under the same CPU set (taskset -c 0-<N-1>; "all": unpinned),
# one table per core count.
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
cores=""
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--cores" ] && [ $# -ge 2 ]; then cores="$2"; shift 2; else args+=("$1"); shift; fi
done
echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -z "$cores" ]; then
  "$bin/lumora-e2e-latency-bench" "${args[@]}"
else
  online="$(nproc --all)"
  for count in ${cores//,/ }; do
    if [ "$count" = all ] || [ "$count" = "$online" ]; then
      echo "# ---- all $online cores"
      "$bin/lumora-e2e-latency-bench" "${args[@]}"
    else
      [[ "$count" =~ ^[1-9][0-9]*$ ]] && [ "$count" -le "$online" ] ||
        { echo "run-e2e-latency-bench: --cores: '$count' is not a core count of this ${online}-core machine" >&2; exit 2; }
      echo "# ---- $count cores (taskset -c 0-$((count - 1)))"
      taskset -c "0-$((count - 1))" "$bin/lumora-e2e-latency-bench" "${args[@]}"
    fi
  done
fi
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
