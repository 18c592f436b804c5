#!/usr/bin/env bash
# Configures and builds the project into ./build (or $LUMORA_BUILD_DIR).
# Extra arguments go to CMake's configure step; $LUMORA_BUILD_TARGETS limits what is built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
targets=()
[ -n "${LUMORA_BUILD_TARGETS:-}" ] && targets=(--target ${LUMORA_BUILD_TARGETS})
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
