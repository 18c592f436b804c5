#!/usr/bin/env bash
# ctest fixture: start or stop an Xvfb server on display :N for the tests that need X.
#   xvfb-fixture.sh start N STATE_DIR   |   xvfb-fixture.sh stop N STATE_DIR
set -euo pipefail
action=$1 display=$2 state=$3
pidfile="$state/xvfb-$display.pid"
case "$action" in
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then exit 0; fi
    Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$state/xvfb-$display.log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      if xdpyinfo -display ":$display" >/dev/null 2>&1; then echo "Xvfb ready on :$display"; exit 0; fi
      sleep 0.1
    done
    echo "Xvfb did not start on :$display"; cat "$state/xvfb-$display.log"; exit 1 ;;
  stop)
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; rm -f "$pidfile"; fi ;;
esac
