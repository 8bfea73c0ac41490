#!/usr/bin/env bash
# Configures and builds the project into build/ (or $HALVION_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
jobs=${HALVION_JOBS:-$(nproc)}
# Checkouts in other folders (git worktrees) share one compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${HALVION_BUILD_TYPE:-RelWithDebInfo} \
  -DHALVION_BUILD_TESTS=${HALVION_BUILD_TESTS:-ON} "$@" >/dev/null
cmake --build "$build" -j "$jobs"
