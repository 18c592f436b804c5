#!/usr/bin/env bash
# netns-run.sh — run one command inside a private network namespace with its own X server.
#
# Usage:  scripts/netns-run.sh <command> [args...]
#
# What the command gets:
#   - a new network namespace: `lo` up (127.0.0.1), and a veth pair v0/v1 with
#     192.168.1.10/24 (v0) and 192.168.1.11/24 (v1), both up. libnice ignores
#     loopback, so these two addresses are what gives ICE usable host candidates;
#     nothing in the namespace can reach the host's networks.
#   - a new mount namespace with a private tmpfs on /tmp/.X11-unix, and an Xvfb on
#     :0 (1920x1080x24 unless NETNS_SCREEN says otherwise, e.g. NETNS_SCREEN=1280x720x24)
#     started inside; DISPLAY=:0 is exported. Xvfb runs with -nolock so several
#     namespaces (and a host X server on :0) never see each other's lock files.
#     NETNS_NO_X=1 skips the X server.
#   - TMPDIR set to a directory on that private tmpfs: temporary files made inside
#     (Chromium profiles, QTemporaryDir) vanish with the namespace, even after a kill.
#   - a new PID namespace: when the command ends (or this script is killed, e.g. by a
#     ctest time-out) every process started inside — Xvfb, Chromium, Node — dies with it.
#   - the command's exit status as the script's own.
#
# Everything else (file system, /dev/shm, the environment) is shared with the caller,
# so build trees and node_modules are reachable by their usual paths.
#
# Needs root (CAP_SYS_ADMIN + CAP_NET_ADMIN): unshare, ip, and Xvfb must be installed
# (scripts/deps/peers.txt). nftables rules (loss, policing) may be added by the command
# itself; they vanish with the namespace.
#
# From CMake:
#   lumora_add_gtest(foo_test SOURCES ... LIBS ... NETNS)   # each discovered test in its own namespace
#   add_test(NAME foo COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh <command> <args...>)
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  if [ $# -eq 0 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "netns-run: must run as root (network and mount namespaces)" >&2
    exit 2
  fi
  # --kill-child: if unshare itself is killed, the namespace's init (below) gets SIGKILL,
  # and with it every process of the PID namespace.
  exec unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
    /usr/bin/env bash "$0" --inside "$@"
fi
shift

ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 192.168.1.10/24 dev v0
ip addr add 192.168.1.11/24 dev v1
ip link set v0 up
ip link set v1 up

mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# Temporary files (browser profiles and the like) go to the same private tmpfs, so
# nothing is left behind on the host even when the namespace is killed.
mkdir -m 1777 /tmp/.X11-unix/tmp
export TMPDIR=/tmp/.X11-unix/tmp

xvfb_pid=""
if [ "${NETNS_NO_X:-0}" != "1" ]; then
  Xvfb :0 -screen 0 "${NETNS_SCREEN:-1920x1080x24}" -nolisten tcp -nolock -ac -noreset >/tmp/.X11-unix/xvfb.log 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    [ -S /tmp/.X11-unix/X0 ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "netns-run: Xvfb failed to start:" >&2
      cat /tmp/.X11-unix/xvfb.log >&2
      exit 1
    fi
    sleep 0.1
  done
  [ -S /tmp/.X11-unix/X0 ] || { echo "netns-run: Xvfb did not come up" >&2; exit 1; }
  export DISPLAY=:0
fi

# This shell is PID 1 of the namespace: it forwards SIGTERM/SIGINT to the command and
# returns the command's status; leaving takes every other process of the namespace along.
"$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT
set +e
wait "$child"
status=$?
# wait returns early when a trapped signal arrives: wait again for the real status.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
set -e
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
exit "$status"
