#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumora Sender.
# Without a display of its own (no $DISPLAY) the app is shown on a private Xvfb server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Only the app and the plug-in it loads; the test suite is built by scripts/test.sh.
LUMORA_BUILD_TARGETS="lumora-sender orvane_input_injection_plugin" "$root/scripts/build.sh"
app="${LUMORA_BUILD_DIR:-$root/build}/bin/lumora-sender"
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no DISPLAY; starting the app on a virtual X server (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app"
fi
exec "$app"
