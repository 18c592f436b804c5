#!/usr/bin/env bash
# Builds the Debian package of Lumora Sender: a Release build without tests in
# build-package/ (or $LUMORA_PACKAGE_DIR), then CPack's DEB generator over the
# project's install rules, then lintian, desktop-file-validate and appstreamcli
# over the result. Prints the .deb's path and size.
# Needs the packages of scripts/deps/packaging.txt besides the build's own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMORA_PACKAGE_DIR:-$root/build-package}"

# Debian's hardening flags (fortify, stack protector, relro, bind-now), as a Debian build would use.
# CMake reads no CPPFLAGS, so the preprocessor's (_FORTIFY_SOURCE) join the compilers'. Given on the
# command line, not through the environment, so that they also apply to an existing build-package/.
# No -g: the package is stripped and no debug-symbol package is made.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
flags() { dpkg-buildflags --get "$1" | sed 's/\(^\| \)-g\( \|$\)/ /'; }
cppflags="$(flags CPPFLAGS)"
ldflags="$(flags LDFLAGS)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

out="$build/deb"
rm -rf "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" || { cat "$build/cpack.log"; exit 1; }
"$root/scripts/check-package.sh" "$out"/*.deb
