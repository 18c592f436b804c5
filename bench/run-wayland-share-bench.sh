#!/usr/bin/env bash
# run-wayland-share-bench.sh — screen sharing on a Wayland desktop against X11 and Chromium:
# a moving 1920x1080@30 screen shared to the Chromium display peer (tests/peers) by, in
# turn and interleaved, in one run:
#   wayland-app       the app's connector with PortalCaptureBackend (GNOME's monitor through
#                     the screen-cast portal and PipeWire; a remembered grant, no dialog),
#   x11-app           the same connector with X11CaptureBackend (ximagesrc on Xvfb),
#   chromium-wayland  Chromium's getDisplayMedia on the same GNOME session (PipeWire
#                     capturer; the portal's dialog answered through AT-SPI).
#
# Usage (root; scripts/install-deps.sh done; targets lumora-connector-share-sender and
# lumora-screen-animator built):
#   bench/run-wayland-share-bench.sh [--rounds 2] [--duration 15] [--warmup 6] [--idle 5]
#                                    [--json out.json] [--sender 'name=<command>']... [--only name,...]
#
# Everything runs inside scripts/netns-run.sh (own network, Xvfb on :0) and, in there, the
# headless GNOME session of scripts/wayland-session.sh (mutter with a 1920x1080 virtual
# monitor, PipeWire, xdg-desktop-portal); the driver, bench/wayland_share_bench.js, runs
# as the session's user. The moving screens: tests/support/wayland_animator.py on the
# Wayland monitor, bench/screen_animator.cpp on Xvfb (same content). See bench/README.md,
# "Wayland".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${LUMORA_BUILD_DIR:-$root/build}/bin"

if [ -z "${LUMORA_WAYLAND_BENCH_INSIDE:-}" ]; then
  for target in lumora-connector-share-sender lumora-screen-animator; do
    [ -x "$bin/$target" ] || { echo "run-wayland-share-bench: build the target $target first ($bin)" >&2; exit 2; }
  done
  export LUMORA_WAYLAND_BENCH_INSIDE=1
  exec "$root/scripts/netns-run.sh" "$0" "$@"
fi

# The grant the session remembers for the app's first share; each share hands back the next.
token="$(cat /proc/sys/kernel/random/uuid)"
# A JSON file is written by the session's user: give it a place it may write, then move it.
json=""
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--json" ] && [ $# -ge 2 ]; then
    json="$2"
    shift 2
  else
    args+=("$1")
    shift
  fi
done
out_dir="$(mktemp -d)"
chmod 777 "$out_dir"
[ -z "$json" ] || args+=(--json "$out_dir/out.json")
# The programs measured are copied first: a build running meanwhile in the same tree
# replaces them while they are being started.
mkdir "$out_dir/bin"
cp "$bin/lumora-connector-share-sender" "$bin/lumora-screen-animator" "$out_dir/bin/"
chmod 755 "$out_dir/bin"

# DISPLAY does not reach the session's command (the session has no X server of its own):
# the driver is told where the X screen is.
set +e
"$root/scripts/wayland-session.sh" --seed-token "$token" \
  node "$here/wayland_share_bench.js" --bin "$out_dir/bin" --animator "$out_dir/bin/lumora-screen-animator" \
  --x-display "$DISPLAY" \
  --restore-token "$token" "${args[@]}"
status=$?
set -e
[ -z "$json" ] || [ ! -f "$out_dir/out.json" ] || cp "$out_dir/out.json" "$json"
rm -rf "$out_dir"
exit "$status"
