#!/usr/bin/env bash
# Cross-compiles the touch-injection plug-in DLL and its tests with mingw-w64
# and runs them under Wine (a Windows 10 prefix of its own, one persistent
# wineserver for the run).
#   test-plugin-windows.sh [BUILD_DIR]   (default: build/plugin-windows)
# Exit 77 (skipped) when the cross compilers or Wine are not installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/plugin-windows}"
wine64=/usr/lib/wine/wine64

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres wineserver; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
[ -x "$wine64" ] || { echo "skipped: $wine64 is not installed"; exit 77; }

cmake -S "$root/tests/plugin/windows" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j2

export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# One server for the whole run, so that no step waits for a new one.
wineserver -p
if [ ! -f "$WINEPREFIX/.win10" ]; then
  # Creating the prefix complains about the absent 32-bit part; that is harmless here.
  "$wine64" wineboot -i >/dev/null 2>&1 || true
  # A new prefix says Windows 7; the tests expect what Windows 10 answers.
  "$wine64" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null
  touch "$WINEPREFIX/.win10"
fi
"$wine64" "$build/bin/plugin_windows_test.exe" --gtest_color=no "${@:2}"
