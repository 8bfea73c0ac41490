#!/usr/bin/env bash
# Injection of spherical metadata into a 1 GiB movie, side by side with cp of
# the same file (the copy speed of the disk is the limit to approach).
# Usage: scripts/bench-inject.sh [SIZE_MIB]   (default 1024; files go to $BENCH_DIR or /tmp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
dir=${BENCH_DIR:-/tmp/halvion-bench-inject}
mkdir -p "$dir"
trap 'rm -f "$dir"/copy.mp4 "$dir"/injected.mp4 "$dir"/copy-sync.mp4 "$dir"/inplace.mp4' EXIT

# The tool: $HALVION if given (a built halvion), else the inject command
# compiled on its own from the current sources.
halvion=${HALVION:-}
if [ -z "$halvion" ]; then
  halvion="$dir/halvion-inject"
  cat >"$dir/main.cpp" <<'CPP'
#include "commands.h"
int main(int argc, char** argv) { return cmd_inject(argc, argv); }
CPP
  echo "bench-inject: building $halvion"
  # shellcheck disable=SC2046
  g++ -std=c++17 -O2 -fPIC -I"$root/src" -I"$root/src/app/cli" $(pkg-config --cflags Qt5Core) \
    "$dir/main.cpp" "$root/src/app/cli/cmd_inject.cpp" $(find "$root/src/mpeg" "$root/src/base" -name '*.cpp') \
    $(pkg-config --libs Qt5Core) -o "$halvion"
  run=("$halvion")
else
  run=("$halvion" inject)
fi

movie="$dir/movie-${size_mib}MiB.mp4"
if [ ! -f "$movie" ]; then
  echo "bench-inject: making $movie"
  # A short noisy clip at a high rate, looped by stream copy up to the size.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1280x720:r=30:d=4,noise=alls=60:allf=t" \
    -f lavfi -i "sine=d=4" -c:v libx264 -preset ultrafast -qp 8 -c:a aac "$dir/clip.mp4"
  ffmpeg -nostdin -v error -y -stream_loop -1 -i "$dir/clip.mp4" -c copy \
    -fs $((size_mib * 1024 * 1024)) "$movie"
fi
ls -l "$movie"

hyperfine --warmup 1 --runs "${RUNS:-5}" \
  --prepare "rm -f $dir/copy.mp4 $dir/injected.mp4 $dir/copy-sync.mp4; sync" \
  --command-name "cp" "cp $movie $dir/copy.mp4" \
  --command-name "cp + fsync" "cp $movie $dir/copy-sync.mp4 && sync $dir/copy-sync.mp4" \
  --command-name "halvion inject" "${run[*]} $movie $dir/injected.mp4"

# In place: the movie's moov is last, so only a new moov is appended and the old one freed.
# Each run starts from a fresh copy (made in --prepare, not timed).
hyperfine --warmup 1 --runs "${RUNS:-5}" \
  --prepare "cp $movie $dir/inplace.mp4 && sync" \
  --command-name "halvion inject --in-place" "${run[*]} --in-place $dir/inplace.mp4"
rm -f "$dir/inplace.mp4"

# Peak memory: the payload is streamed, so it stays far below the file size.
rm -f "$dir/injected.mp4"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "halvion inject: peak RSS %M KiB, %e s" "${run[@]}" "$movie" "$dir/injected.mp4" >/dev/null
  rm -f "$dir/copy.mp4"
  /usr/bin/time -f "cp:             peak RSS %M KiB, %e s" cp "$movie" "$dir/copy.mp4"
fi
ffprobe -v error -show_entries stream_side_data=side_data_type,projection -of compact "$dir/injected.mp4" | head -4
