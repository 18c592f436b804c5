#!/usr/bin/env bash
# packaging_deb: builds the .deb from a build tree and checks what it declares.
#   deb_test.sh <build tree> <output folder> <check-package.sh>
set -euo pipefail
build="$1" out="$2" check="$3"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log"; exit 1; }
deb="$(ls "$out"/lumora-sender_*.deb)"
"$check" "$deb"

fail() { echo "FAIL: $*" >&2; exit 1; }
fields="$(dpkg-deb -f "$deb" Package Version Architecture Depends Recommends)"
echo "$fields"
depends="$(dpkg-deb -f "$deb" Depends)"
# What the app loads at run time without linking it, and what it links.
for needed in libqt6sql6-sqlite libqt6svg6 libqt6websockets6 libqt6widgets6 libqt6network6 libprotobuf-lite32 \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly \
  gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-x libgstreamer1.0-0 \
  fonts-material-design-icons-iconfont fonts-noto-cjk libxtst6; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
# Nothing of the build or the tests.
if grep -Eo '[a-z0-9.+-]+-dev\b|gtest|gmock|xvfb|chromium|nodejs|lintian|cmake|wine|clang' <<<"$depends"; then
  fail "Depends names build or test packages"
fi

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for file in ./usr/bin/lumora-sender ./usr/lib/lumora-sender/plugins/orvane_input_injection_plugin.so \
  ./etc/lumora-sender/deployment.ini ./usr/share/applications/lumora-sender.desktop \
  ./usr/share/metainfo/io.lumora.Sender.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/lumora-sender.svg \
  ./usr/share/icons/hicolor/48x48/apps/lumora-sender.png ./usr/share/icons/hicolor/256x256/apps/lumora-sender.png \
  ./usr/share/man/man1/lumora-sender.1.gz ./usr/share/doc/lumora-sender/copyright \
  ./usr/share/lumora-sender/udev/70-lumora-sender-uinput.rules; do
  grep -qx "$file" <<<"$contents" || fail "the package lacks $file"
done
# The uinput rule ships disabled: nothing where udev reads rules.
if grep -E '^\./(usr/)?lib/udev/rules\.d/|^\./etc/udev/' <<<"$contents"; then fail "a udev rule is active"; fi
dpkg-deb -I "$deb" conffiles | grep -qx /etc/lumora-sender/deployment.ini || fail "deployment.ini is not a conffile"
# Stripped: no debug sections in what ships.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/lumora-sender >"$out/lumora-sender.bin"
if readelf -S "$out/lumora-sender.bin" | grep -q '\.debug_info'; then fail "the executable is not stripped"; fi
echo "packaging_deb: ok"
