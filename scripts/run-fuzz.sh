#!/usr/bin/env bash
# Builds (if needed) and runs one libFuzzer target of the project for a bounded time
# over its committed corpus. New inputs go to a scratch folder, never into the corpus.
# Usage: run-fuzz.sh <repository root> <fuzz folder, relative to the root> <target>
#                    <work folder> <seconds> [fuzzer binary]
# The fuzz folder is a CMake project of its own (built with clang, so that the normal
# GCC build needs none) holding the target and a corpus/ folder.
set -euo pipefail
root="$1"
folder="$2"
target="$3"
work="$4"
seconds="$5"
binary="${6:-}"

if [ -z "$binary" ]; then
  if ! command -v clang++ >/dev/null; then
    echo "run-fuzz: clang++ is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  if [ ! -f "$work/build/CMakeCache.txt" ]; then
    cmake -S "$root/$folder" -B "$work/build" "${generator[@]}" \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$work/build" --target "$target"
  binary="$work/build/$target"
fi

scratch="$work/new-inputs"
rm -rf "$scratch"
mkdir -p "$scratch"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch" "$root/$folder/corpus"
