#!/usr/bin/env bash
# Checks a built lumora-sender .deb: lintian (no error allowed), and the desktop
# entry and AppStream metainfo it carries. Prints the package's path and size.
set -euo pipefail
deb="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== lintian"
# lintian exits non-zero on errors only (warnings are printed and listed in the README).
lintian --fail-on error "$deb"

echo "== desktop-file-validate, appstreamcli"
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/lumora-sender.desktop"
appstreamcli validate --no-net "$work"/usr/share/metainfo/*.metainfo.xml

echo "== package"
echo "$deb $(stat -c %s "$deb") bytes"
