#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer + UndefinedBehaviorSanitizer, and with
# ThreadSanitizer, and runs the engine suites in both. Slower than the normal suite, so it is a
# separate command: scripts/test-sanitizers.sh [asan|tsan] (both when no argument is given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
export HOME=$(mktemp -d /tmp/halvion-san-home.XXXXXX)
export HALVION_AUDIO_SINK=null
targets="engine_core_test engine_net_test engine_probe_cli_test engine_faults_test decoder_boundary_test video_plugin_test io_test halvion"
base_targets=$(sed -n 's/^halvion_add_gtest(\([A-Za-z0-9_]*\).*/\1/p' "$root"/tests/media/base/CMakeLists.txt)

run() {
  local kind=$1 flag=$2 build=$root/build-$1
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$flag"=ON >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$(nproc)" --target $targets $base_targets
  (cd "$build" && ctest --output-on-failure -j 2 -L engine -R "${HALVION_SAN_FILTER:-.}")
  (cd "$build/tests/media/base" && ctest --output-on-failure -j 2)
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# FFmpeg is not built with TSan: its own frame hand-overs between decoding threads are suppressed.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/media/core/tsan.supp}
case "${1:-both}" in
  asan) run asan HALVION_SANITIZE ;;
  tsan) run tsan HALVION_TSAN ;;
  both) run asan HALVION_SANITIZE; run tsan HALVION_TSAN ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
