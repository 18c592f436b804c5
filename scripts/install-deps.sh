#!/usr/bin/env bash
# Installs every system package the app, the plug-in and the test suite need on
# Debian 12. Non-interactive and idempotent: when everything is present it only
# checks and returns.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Package lists live one per subsystem in scripts/deps/*.txt ('#' starts a comment).
mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
else
  echo "install-deps: all ${#wanted[@]} system packages present"
fi

# Node packages for the end-to-end peers (tests/peers), when that folder exists.
root="$(cd "$here/.." && pwd)"
if [ -f "$root/tests/peers/package.json" ] && command -v npm >/dev/null; then
  if [ ! -d "$root/tests/peers/node_modules" ] || [ "$root/tests/peers/package.json" -nt "$root/tests/peers/node_modules" ]; then
    (cd "$root/tests/peers" && npm install --no-audit --no-fund --loglevel=error </dev/null && touch node_modules)
  fi
fi
