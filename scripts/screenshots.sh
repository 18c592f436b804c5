#!/usr/bin/env bash
# Renders every screenshot scene in every language at scale 1 and 2 under a
# private X server: build/screenshots/<scale>x/<language>/<scene>.png.
#   scripts/screenshots.sh [SCENE-FILTER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$root/build}"
out="$build/screenshots"

LUMORA_BUILD_DIR="$build" LUMORA_BUILD_TARGETS=lumora_screenshots "$root/scripts/build.sh" -DLUMORA_BUILD_TESTS=ON

rm -rf "$out"
for scale in 1 2; do
  # Room for the 1280x720 window at either scale.
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 2800x1600x24" \
    "$build/bin/lumora_screenshots" --out "$out" "$@"
done
echo "Screenshots: $out"
