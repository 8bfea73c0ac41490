#!/usr/bin/env bash
# Fuzzes the MP4 box parser, the injection and the info dump with libFuzzer.
# Usage: scripts/fuzz-mp4.sh SECONDS [WORKDIR]
# Builds the target with clang++ (ASan + UBSan) straight from the sources, seeds
# the corpus with small movies made by ffmpeg, and runs for SECONDS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz-mp4.sh SECONDS [WORKDIR]}
work=${2:-/tmp/halvion-fuzz-mp4}
mkdir -p "$work/corpus" "$work/seeds" "$work/crashes"

bin="$work/fuzz_mp4"
srcs=$(find "$root/src/mpeg" "$root/src/base" -name '*.cpp' | sort)
stamp=$(find "$root/src/mpeg" "$root/src/base" "$root/tests/mpeg/fuzz" -name '*.cpp' -o -name '*.h' | sort | xargs cat | md5sum | cut -d' ' -f1)
if [ ! -x "$bin" ] || [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "fuzz-mp4: building $bin"
  flags="-std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
  flags="$flags -I$root/src $(pkg-config --cflags Qt5Core)"
  mkdir -p "$work/obj"
  rm -f "$work"/obj/*.o
  # One object per source, two at a time: the machine has two cores.
  printf '%s\n' $srcs "$root/tests/mpeg/fuzz/fuzz_mp4.cpp" | nl -nln -w1 -s' ' |
    xargs -P2 -L1 sh -c 'clang++ '"$flags"' -c "$1" -o "'"$work"'/obj/$0.o"'
  # shellcheck disable=SC2046
  clang++ -fsanitize=fuzzer,address,undefined "$work"/obj/*.o $(pkg-config --libs Qt5Core) -o "$bin"
  echo "$stamp" >"$work/stamp"
fi

if [ -z "$(ls -A "$work/seeds")" ]; then
  ff="ffmpeg -nostdin -v error -y"
  v="-f lavfi -i testsrc=s=64x32:d=0.3:r=10"
  a="-f lavfi -i sine=d=0.3:sample_rate=8000"
  x="-c:v libx264 -preset ultrafast"
  $ff $v $x "$work/seeds/v.mp4"
  $ff $v $a $x -c:a aac -movflags faststart "$work/seeds/av_fast.mp4"
  $ff $v $a $x -c:a aac -f mov "$work/seeds/av.mov"
  $ff $v $x -movflags frag_keyframe+empty_moov "$work/seeds/frag.mp4"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$bin" "$work/corpus" "$work/seeds" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/crashes/" 2>&1 | tail -n 25
