#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the player and starts it.
# Usage: scripts/run.sh [FILE_OR_URL]   (the bundled sample panorama when none is given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
HALVION_BUILD_TESTS=OFF bash "$root/scripts/build.sh"
media=${1:-$root/assets/sample/sample_pano.jpg}
exec "$build/src/app/halvionplayer" "$media" "${@:2}"
