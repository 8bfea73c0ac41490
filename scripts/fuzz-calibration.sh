#!/usr/bin/env bash
# Fuzzes the lens calibration parser and its range validation with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS (default 60).
# Usage: scripts/fuzz-calibration.sh [SECONDS]
# HALVION_FUZZ_DIR (default /tmp/halvion-fuzz-calibration) keeps the binary and the corpus.
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=fuzz_common.sh
. "$root/scripts/fuzz_common.sh"
fuzz_setup calibration
srcs=("$root/src/render/model/calibration.cpp" "$root/src/render/utils/str_utils.cpp"
      "$root/tests/render/models/fuzz_calibration.cpp")

fuzz_build "${srcs[@]}" "$root/src/render/model/calibration.h" "$root/src/render/utils/str_utils.h" \
  "$root/src/render/core/pano_types.h" -- -I"$root/src" "${srcs[@]}"

# Seeds: each form as cameras write it, with fractions, signs and exponents.
if [ -z "$(ls -A "$work/seeds")" ]; then
  printf '%s' '5_960_960_960_1920_1920_190_0_0_0' > "$work/seeds/single"
  printf '%s' '5_960.9_961_-3.7_1920_1080_190.5_0.1_-0.2_0.3' > "$work/seeds/single_frac"
  printf '%s' '2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200' > "$work/seeds/twin2"
  printf '%s' '4_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_195_190' > "$work/seeds/twin4"
  printf '%s' '6_1000.7_1010_990_179.5_1.5_-0.5_1002_3030_995_0.25_-1_0.5_4000_2000_3_4_0.1_0.2_0.01_0.02_0.03_0.04_0.05_0.06_195_200' \
    > "$work/seeds/twin6"
  printf '%s' '5_1e3_+960_960_1920_1920_2.36e2_0_0_0' > "$work/seeds/exponent"
fi

printf '%s\n' '"_"' '"5_"' '"2_"' '"6_"' '"e"' '"e-30"' '"e38"' '"-"' '"+"' '"."' '"nan"' '"inf"' '" "' \
  > "$work/calibration.dict"

fuzz_run "$secs" 512 -close_fd_mask=1
