#!/usr/bin/env bash
# Builds the Debian package of both programs from the build folder (build/ or
# $HALVION_BUILD_DIR) into OUT (default: the build folder) and prints its name.
# Usage: package-deb.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
out=${1:-$build}
[ -f "$build/CPackConfig.cmake" ] || { echo "package-deb: no configured build in $build (run scripts/build.sh)" >&2; exit 1; }
command -v dpkg-shlibdeps >/dev/null || { echo "package-deb: needs dpkg-shlibdeps (package dpkg-dev)" >&2; exit 1; }
mkdir -p "$out"
cmake --build "$build" --target halvionplayer halvion halvion_translations >"$out/build.log" 2>&1 \
  || { tail -n 30 "$out/build.log" >&2; exit 1; }
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/halvionplayer_*.deb
