#!/usr/bin/env bash
# run-e2e-memory-bench.sh — the real lumora-sender's start-up (program start to its main
# window mapped and first drawn), its idle PSS after start-up, and its PSS while
# presenting the moving 1920x1080 screen to the simulated display, sampled every 30 s for
# --minutes (10) with the growth per minute. Driven through its window like tests/e2e.
#
# Usage (root; scripts/install-deps.sh done; build with -DLUMORA_BUILD_TESTS=ON and the
# targets lumora-sender, orvane_input_injection_plugin, lumora-e2e-memory-bench and
# lumora-screen-animator):
#   bench/run-e2e-memory-bench.sh [--minutes 10] [--starts 5] [--idle-after 10] [--sample-every 30]
# Quick check: bench/run-e2e-memory-bench.sh --minutes 1 --starts 2
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${LUMORA_BUILD_DIR:-$root/build}/bin"

if [ -z "${LUMORA_E2E_MEMORY_BENCH_INSIDE:-}" ]; then
  for tool in lumora-e2e-memory-bench lumora-screen-animator lumora-sender; do
    [ -x "$bin/$tool" ] || { echo "run-e2e-memory-bench: build $tool first ($bin)" >&2; exit 2; }
  done
  export LUMORA_E2E_MEMORY_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi
echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/lumora-e2e-memory-bench" --animator "$bin/lumora-screen-animator" "$@"
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
