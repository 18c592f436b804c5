#!/usr/bin/env bash
# wayland-session.sh — run one command inside a headless GNOME Wayland session.
#
# Usage:  scripts/wayland-session.sh [--seed-token <uuid>] <command> [args...]
#
# The session: a private D-Bus session bus, mutter as the compositor with one
# 1920x1080 virtual monitor (software rendering, no GPU needed; no Xwayland),
# PipeWire + WirePlumber with PipeWire's PulseAudio server (a null sink as the default
# output when there is no sound card: the system sound, recorded from its monitor), and
# xdg-desktop-portal with the GNOME backend, so the ScreenCast and RemoteDesktop portals
# are the real ones with their real dialogs.
# It lives in a fresh temporary directory and is torn down when the command ends.
#
# The command runs as the session's user (uid/gid 65534 unless WAYLAND_SESSION_UID
# says otherwise): the bus, the PipeWire socket and the portal's checks belong to
# that user, so a client running as root would be refused. It gets:
#   XDG_RUNTIME_DIR, WAYLAND_DISPLAY=wayland-0, DBUS_SESSION_BUS_ADDRESS,
#   XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME, HOME (empty, its own),
# DISPLAY unset (the session has no X server), the rest of the caller's environment.
# Files the command needs must be readable by that user.
#
# --seed-token <uuid>: stores a screen-cast grant for monitor 0 under that restore
#   token, as if the user had shared the screen before with "remember": a ScreenCast
#   SelectSources with persist_mode 2 and this restore_token then Starts with no dialog.
#   Each use consumes the grant; Start's results carry the token for the next share.
#
# Needs root, inside a namespace made by scripts/netns-run.sh; when called outside
# one it re-runs itself through netns-run.sh (without Xvfb), so the session's
# processes can never outlive it. Exits with the command's status (125 when the
# session could not be set up, with the daemons' logs on stderr).
# WAYLAND_SESSION_COMPOSITOR=gnome-shell runs GNOME Shell (on the same mutter) instead of
#   bare mutter: what lists windows for the portal's window dialog (org.gnome.Shell.Introspect)
#   and shows the desktop's own sharing indicator. It gets a private system bus of its own
#   (it asks the system bus for logind), and its overview, which a login opens, is closed so
#   that windows take the keyboard.
# WAYLAND_SESSION_SIZE=1280x720 changes the monitor's size; WAYLAND_SESSION_LOGS=<dir>
# keeps the daemons' logs there.
#
# More monitors, and scaled ones (set before the command starts):
#   WAYLAND_SESSION_MONITORS="1920x1080 1600x1200": one virtual monitor per size (WxH or
#     WxH@refresh, as mutter's --virtual-monitor takes it), left to right in that order,
#     tops aligned, the first one primary; connectors Meta-0, Meta-1, ... Overrides
#     WAYLAND_SESSION_SIZE.
#   WAYLAND_SESSION_SCALES="1 2": each monitor's scale, in the same order (default all 1).
#   WAYLAND_SESSION_LAYOUT=logical: GNOME's fractional scaling (mutter's experimental
#     feature scale-monitor-framebuffer): the desktop is laid out in logical pixels
#     (a 1920x1080 monitor at scale 2 is 960x540 of them) and fractional scales such as
#     1.5 exist. Default "physical", mutter's own default: the layout is in the
#     monitors' pixels, clients on a scaled monitor draw at its scale, whole scales only.
# A scale the monitor's mode does not support (mutter wants at least 800x480 logical
# pixels of area) fails the setup. scripts/wayland-monitors.py applies them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2; }
seed_token=""
if [ "${1:-}" = "--seed-token" ]; then
  [ $# -ge 3 ] || usage
  seed_token="$2"
  shift 2
  # The portal rejects any restore token that is not a UUID: say so before a session is spent on it.
  [[ "$seed_token" =~ ^[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}$ ]] ||
    { echo "wayland-session: --seed-token needs a UUID, got '$seed_token'" >&2; exit 2; }
fi
[ $# -gt 0 ] || usage
if [ "$(id -u)" -ne 0 ]; then
  echo "wayland-session: must run as root (it drops to the session user itself)" >&2
  exit 2
fi

# PID 1 of a netns-run namespace is netns-run itself; anywhere else, make one, so
# that a killed test cannot leave a compositor behind.
if ! tr '\0' ' ' </proc/1/cmdline | grep -q 'netns-run.sh --inside'; then
  args=("$@")
  [ -z "$seed_token" ] || args=(--seed-token "$seed_token" "${args[@]}")
  NETNS_NO_X=1 exec "$here/netns-run.sh" "$0" "${args[@]}"
fi

uid="${WAYLAND_SESSION_UID:-65534}"
read -r -a monitors <<<"${WAYLAND_SESSION_MONITORS:-${WAYLAND_SESSION_SIZE:-1920x1080}}"
read -r -a scales <<<"${WAYLAND_SESSION_SCALES:-}"
layout="${WAYLAND_SESSION_LAYOUT:-physical}"
[ ${#monitors[@]} -gt 0 ] || { echo "wayland-session: WAYLAND_SESSION_MONITORS names no monitor" >&2; exit 2; }
monitor_args=()
for m in "${monitors[@]}"; do
  [[ "$m" =~ ^[0-9]+x[0-9]+(@[0-9.]+)?$ ]] ||
    { echo "wayland-session: a monitor is WxH or WxH@refresh, got '$m'" >&2; exit 2; }
  monitor_args+=(--virtual-monitor "$m")
done
[ ${#scales[@]} -eq 0 ] || [ ${#scales[@]} -eq ${#monitors[@]} ] ||
  { echo "wayland-session: ${#scales[@]} scales for ${#monitors[@]} monitors" >&2; exit 2; }
for s in "${scales[@]}"; do
  [[ "$s" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "wayland-session: a scale is a number, got '$s'" >&2; exit 2; }
done
case "$layout" in
  logical|physical) ;;
  *) echo "wayland-session: WAYLAND_SESSION_LAYOUT is logical or physical, got '$layout'" >&2; exit 2 ;;
esac
# Only a session that asks for something else than mutter's defaults is reconfigured.
configure_monitors=""
[ "$layout" = physical ] || configure_monitors=1
for s in "${scales[@]}"; do
  [[ "$s" =~ ^1(\.0*)?$ ]] || configure_monitors=1
done
if [ ${#scales[@]} -eq 0 ]; then
  for _ in "${monitors[@]}"; do scales+=(1); done
fi

started_ms=$(( $(date +%s%N) / 1000000 ))
top="$(mktemp -d "${TMPDIR:-/tmp}/wayland-session.XXXXXX")"
chmod 755 "$top"
run="$top/run"; home="$top/home"; logs="$top/logs"
mkdir -m 700 "$run" "$home"
mkdir "$logs"
chown "$uid:$uid" "$run" "$home" "$logs"

session_env=(
  HOME="$home"
  XDG_RUNTIME_DIR="$run"
  XDG_CONFIG_HOME="$home/.config"
  XDG_DATA_HOME="$home/.local/share"
  XDG_CACHE_HOME="$home/.cache"
  WAYLAND_DISPLAY=wayland-0
  DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  XDG_SESSION_TYPE=wayland
  XDG_CURRENT_DESKTOP=GNOME
  # No GPU on test machines: GTK's GL renderer would fail in the portal's dialogs.
  GSK_RENDERER=cairo
  GDK_BACKEND=wayland
)
as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups env -u DISPLAY "${session_env[@]}" "$@"; }

pids=()
# Each daemon gets a clean environment: only PATH, the locale and the session's own variables.
daemon() {
  local name="$1"; shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i PATH="$PATH" LANG="${LANG:-C.UTF-8}" "${session_env[@]}" "$@" >"$logs/$name.log" 2>&1 &
  pids+=($!)
}

teardown() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[$i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null || true; done
  # dbus-daemon starts services on demand (permission store, dconf): they die with the bus.
  rm -rf "$top"
}

fail_setup() {
  echo "wayland-session: $1" >&2
  local f
  for f in "$logs"/*.log; do
    [ -s "$f" ] || continue
    echo "---- $(basename "$f")" >&2
    tail -n 40 "$f" >&2
  done
  teardown
  exit 125
}

# wait_for <what> <test command...>: up to 30 s, giving up early when a daemon died.
wait_for() {
  local what="$1"; shift
  local pid
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || fail_setup "a daemon exited while waiting for $what"
    done
    sleep 0.1
  done
  fail_setup "timed out waiting for $what"
}
bus_has() {
  as_user gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
# WirePlumber links the screen-cast streams to their consumers: without it a
# pipewiresrc waits forever, so the session is ready only once it is connected.
wireplumber_connected() { as_user pw-dump 2>/dev/null | grep -q '"application.name": "WirePlumber"'; }

trap 'teardown; exit 143' TERM INT

daemon dbus dbus-daemon --session --address="unix:path=$run/bus" --nofork --nopidfile
wait_for "the session bus" test -S "$run/bus"
if [ "$layout" = logical ]; then
  # Read by mutter at start-up from the user's settings (dconf, started by the bus).
  as_user gsettings set org.gnome.mutter experimental-features "['scale-monitor-framebuffer']" ||
    fail_setup "could not switch on mutter's scale-monitor-framebuffer"
fi
if [ "${WAYLAND_SESSION_COMPOSITOR:-mutter}" = gnome-shell ]; then
  cat >"$top/system-bus.conf" <<CONF
<busconfig><type>system</type><listen>unix:path=$run/system_bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
  session_env+=(DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus")
  daemon system-bus dbus-daemon --config-file="$top/system-bus.conf" --nofork --nopidfile
  wait_for "the system bus" test -S "$run/system_bus"
fi
daemon mutter "${WAYLAND_SESSION_COMPOSITOR:-mutter}" --headless --wayland --no-x11 "${monitor_args[@]}"
wait_for "mutter's Wayland socket" test -S "$run/wayland-0"
wait_for "mutter's screen-cast service" bus_has org.gnome.Mutter.ScreenCast
if [ "${WAYLAND_SESSION_COMPOSITOR:-mutter}" = gnome-shell ]; then
  wait_for "GNOME Shell" bus_has org.gnome.Shell
  # The overview opens once the shell has started, which may be after it is on the bus:
  # closed only when it stays closed.
  overview() {
    as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method "org.freedesktop.DBus.Properties.$1" org.gnome.Shell OverviewActive ${2:+"$2"}
  }
  close_overview() { overview Set '<false>' && sleep 0.5 && overview Get | grep -q false; }
  # On a busy machine the shell's start-up animation opens it seconds later: closed once
  # it has stayed closed for 3 s.
  stays_closed() {
    close_overview || return 1
    local i
    for i in 1 2 3 4 5 6; do sleep 0.5; overview Get | grep -q false || return 1; done
  }
  wait_for "GNOME Shell's overview to close" stays_closed
fi
if [ -n "$configure_monitors" ]; then
  wait_for "mutter's display configuration" bus_has org.gnome.Mutter.DisplayConfig
  if ! as_user /usr/bin/python3 "$here/wayland-monitors.py" --layout "$layout" "${scales[@]}" \
         >"$logs/monitors.log" 2>&1; then
    fail_setup "mutter did not take the monitors' scales"
  fi
  sed 's/^/wayland-session: monitor /' "$logs/monitors.log" >&2
fi
daemon pipewire pipewire
wait_for "the PipeWire socket" test -S "$run/pipewire-0"
daemon wireplumber wireplumber
wait_for "WirePlumber" wireplumber_connected
# The desktop's sound: PipeWire's PulseAudio server, and, on a machine without a sound
# card, a sink that plays nowhere as the default output, so that there is a system sound
# to play into and to record from its monitor.
daemon pipewire-pulse pipewire-pulse
wait_for "PipeWire's PulseAudio server" as_user pactl info
if ! as_user pactl list short sinks | grep -q .; then
  as_user pactl load-module module-null-sink sink_name=session_sink \
    sink_properties=device.description=Session-sink >/dev/null ||
    fail_setup "could not add a sink to PipeWire's PulseAudio server"
  as_user pactl set-default-sink session_sink
fi
daemon portal-gnome /usr/libexec/xdg-desktop-portal-gnome -r
wait_for "the GNOME portal backend" bus_has org.freedesktop.impl.portal.desktop.gnome
daemon portal /usr/libexec/xdg-desktop-portal -r
wait_for "xdg-desktop-portal" bus_has org.freedesktop.portal.Desktop

if [ -n "$seed_token" ]; then
  now=$(date +%s)
  # GNOME's own record of a remembered share: (creation time, last use, sources),
  # a source being (monitor, index 1, the virtual monitor's connector id).
  data="<('GNOME', uint32 1, <(int64 $now, int64 $now, [(uint32 0, uint32 1, <'MetaVendor:MetaVirtualMonitor:0x00'>)])>)>"
  store=(--session --dest org.freedesktop.impl.portal.PermissionStore
         --object-path /org/freedesktop/impl/portal/PermissionStore)
  # App id "": an app running on the host, not in a sandbox.
  if ! { as_user gdbus call "${store[@]}" --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
           screencast true "$seed_token" "" "['yes']" >/dev/null &&
         as_user gdbus call "${store[@]}" --method org.freedesktop.impl.portal.PermissionStore.SetValue \
           screencast true "$seed_token" "$data" >/dev/null; }; then
    fail_setup "could not seed the restore token $seed_token"
  fi
fi

ready_ms=$(( $(date +%s%N) / 1000000 - started_ms ))
echo "wayland-session: ready in $((ready_ms / 1000)).$(printf %03d $((ready_ms % 1000))) s" >&2

set +e
as_user "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT
wait "$child"
status=$?
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
set -e
# A daemon that died under the command explains its failure better than the command can.
for pid in "${pids[@]}"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "wayland-session: a session daemon died during the command; logs:" >&2
    tail -n 40 "$logs"/*.log >&2
    break
  fi
done
[ -z "${WAYLAND_SESSION_LOGS:-}" ] || cp -r "$logs/." "$WAYLAND_SESSION_LOGS/" 2>/dev/null || true
teardown
exit "$status"
