#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DLUMORA_BUILD_TESTS=ON
build="${LUMORA_BUILD_DIR:-$root/build}"
(cd "$build" && ctest --output-on-failure --timeout 600 "$@")

# The lifecycle tests once more with AddressSanitizer and UndefinedBehaviorSanitizer:
# objects destroyed inside their own callbacks are where a use after free hides.
# (Skipped when ctest was given a selection of its own.)
if [ $# -eq 0 ]; then
  LUMORA_BUILD_DIR="$build-asan" LUMORA_BUILD_TARGETS=lumora_lifecycle_tests \
    "$root/scripts/build.sh" -DLUMORA_BUILD_TESTS=ON -DLUMORA_SANITIZE=ON
  # Full stacks through GLib, so that the suppressions of its process-wide allocations match.
  (cd "$build-asan" && ASAN_OPTIONS=fast_unwind_on_malloc=0 ctest --output-on-failure --timeout 600 -L lifecycle)
fi
