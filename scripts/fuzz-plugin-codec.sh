#!/usr/bin/env bash
# Builds the libFuzzer target of the plug-in's method codec with clang and runs
# it for a while (default 20 s) from a small seed corpus.
#   fuzz-plugin-codec.sh BUILD_DIR [SECONDS]
# Exit 77 (skipped) when clang's libFuzzer is not installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
seconds="${2:-20}"
mkdir -p "$build/corpus"
command -v clang++ >/dev/null || { echo "skipped: clang++ is not installed"; exit 77; }
bin="$build/codec_fuzzer"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/plugin/sdk/include" "$root/tests/plugin/fuzz/codec_fuzzer.cpp" "$root/plugin/sdk/src/method_codec.cpp" \
  -o "$bin"
# Seeds: a call, each reply kind, and nested values.
printf '\x06\x09sendTouch\x08\x04\x06\x06action\x03\x00\x00\x00\x00\x06\x02id\x03\x2c\x01\x00\x00\x06\x01x\x03\x0a\x00\x00\x00\x06\x01y\x03\x14\x00\x00\x00' >"$build/corpus/call"
printf '\x00\x01' >"$build/corpus/success"
printf '\x01\x06\x0fInvalidArgument\x06\x10Invalid argument\x00' >"$build/corpus/error"
printf '\x07\x03\x07\x01\x05\x00\x00\x00\x00\x00\x00\xf0\x3f\x08\x01\x04\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00' >"$build/corpus/nested"
"$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 "$build/corpus" 2>&1 | tail -20
