#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DLUMORA_BUILD_TESTS=ON
cd "${LUMORA_BUILD_DIR:-$root/build}"
ctest --output-on-failure --timeout 600 "$@"
