#!/usr/bin/env bash
# Builds (if needed) and runs the signalling-message fuzzer for a bounded time
# over the committed corpus. New inputs go to a scratch folder, never into the
# corpus.
# Usage: run_fuzz.sh <repository root> <work folder> <seconds> [fuzzer binary]
set -euo pipefail
root="$1"
work="$2"
seconds="$3"
binary="${4:-}"

if [ -z "$binary" ]; then
  if ! command -v clang++ >/dev/null; then
    echo "run_fuzz: clang++ is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ ! -f "$work/build/CMakeCache.txt" ]; then
    cmake -S "$root/tests/remote/fuzz" -B "$work/build" "${generator[@]}" \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$work/build" --target remote_fuzz_signal_message
  binary="$work/build/remote_fuzz_signal_message"
fi

scratch="$work/new-inputs"
rm -rf "$scratch"
mkdir -p "$scratch"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch" "$root/tests/remote/fuzz/corpus"
