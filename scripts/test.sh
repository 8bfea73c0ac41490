#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# Widget tests need a display: the whole suite runs under a private Xvfb, kept from
# restarting each time its last client leaves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# Tests never touch the user's real data folder.
export HOME=$(mktemp -d /tmp/halvion-test-home.XXXXXX)
export HALVION_AUDIO_SINK=${HALVION_AUDIO_SINK:-null}
export LIBGL_ALWAYS_SOFTWARE=1
cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --output-on-failure --no-tests=error -j "${HALVION_TEST_JOBS:-2}" "$@"
