#!/usr/bin/env bash
# run-e2e-share-bench.sh — the real lumora-sender shares its moving 1920x1080 X screen to
# the simulated display (headless Chromium) through its own window, driven like the
# end-to-end tests; prints the program's CPU (cores), PSS (MB), the bitrate and the
# display's decoded fps over the measuring time.
#
# Usage (root; scripts/install-deps.sh done; build with -DLUMORA_BUILD_TESTS=ON and the
# targets lumora-sender, orvane_input_injection_plugin, lumora-e2e-share-bench and
# lumora-screen-animator):
#   bench/run-e2e-share-bench.sh [--duration 20] [--warmup 10] [--json]
#
# For the reference (Chromium's own getDisplayMedia share of the same animated screen)
# run bench/run-share-bench.sh on the same machine: bench/README.md.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${LUMORA_BUILD_DIR:-$root/build}/bin"

if [ -z "${LUMORA_E2E_BENCH_INSIDE:-}" ]; then
  export LUMORA_E2E_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi

for tool in lumora-e2e-share-bench lumora-screen-animator; do
  [ -x "$bin/$tool" ] || { echo "run-e2e-share-bench: build $tool first ($bin)" >&2; exit 2; }
done
"$bin/lumora-screen-animator" &
animator=$!
trap 'kill "$animator" 2>/dev/null || true' EXIT
"$bin/lumora-e2e-share-bench" "$@"
