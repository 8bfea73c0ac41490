#!/usr/bin/env bash
# Reading camera information (model, serial number, calibration) from a
# directory of photos: the media metadata library side by side with exiftool
# on the same files, in one hyperfine run.
# Usage: scripts/bench-meta.sh [PHOTO_DIR]
#   Without PHOTO_DIR a directory of 200 camera photos is made with ffmpeg and
#   exiftool (plus the real camera photos of opencv-doc when installed).
#   HALVION_BUILD_DIR: a configured build tree (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
work=$(mktemp -d /tmp/halvion-bench-meta.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target halvion_mediameta -j2 >/dev/null
lib=$(find "$build" -name libhalvion_mediameta.a | head -1)

# One process reading every file given, as the application does per medium.
cat > "$work/read_info.cpp" <<'CPP'
#include <cstdio>
#include "mediameta/media_meta.h"
int main(int argc, char** argv) {
    static CameraMediaInfo info;
    int found = 0;
    for (int i = 1; i < argc; ++i) found += mediaMetaGetCameraMediaInfo(argv[i], &info);
    std::printf("%d of %d identified\n", found, argc - 1);
    return 0;
}
CPP
g++ -std=c++17 -O2 -I"$root/src" "$work/read_info.cpp" "$lib" \
  $(pkg-config --libs libavformat libavcodec libswscale libavutil) -lpthread -o "$work/read_info"

dir=${1:-}
if [ -z "$dir" ]; then
  dir=$work/photos
  mkdir -p "$dir"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1920x960 -frames:v 1 -q:v 3 "$work/base.jpg"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x80 -frames:v 1 "$work/thumb.jpg"
  exiftool -q -q -overwrite_original -Make=Acme \
    -Model=2_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_0_0_195_10_000000 \
    -IFD0:LensSerialNumber=Z5ABC123 -ExposureTime=0.01 -FNumber=2 -ISO=100 -GPSLatitude=48.85 \
    -GPSLatitudeRef=N "-ThumbnailImage<=$work/thumb.jpg" "$work/base.jpg"
  for i in $(seq -w 1 200); do cp "$work/base.jpg" "$dir/photo_$i.jpg"; done
  for f in /usr/share/doc/opencv-doc/examples/data/*.jpg; do [ -f "$f" ] && cp "$f" "$dir/"; done
fi
mapfile -t files < <(find "$dir" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
[ ${#files[@]} -gt 0 ] || { echo "bench-meta: no photos in $dir" >&2; exit 1; }
printf '%s\n' "${files[@]}" > "$work/list.txt"
echo "bench-meta: ${#files[@]} photos in $dir ($(du -sh "$dir" | cut -f1))"
"$work/read_info" "${files[@]}"

tags="-Model -LensModel -LensSerialNumber"
hyperfine --warmup 2 --min-runs 10 --export-markdown "$work/result.md" \
  -n "halvion mediameta (one process)" "xargs -a $work/list.txt -d '\n' $work/read_info" \
  -n "exiftool -fast (one process)" "xargs -a $work/list.txt -d '\n' exiftool -q -fast $tags >/dev/null" \
  -n "exiftool (one process)" "xargs -a $work/list.txt -d '\n' exiftool -q $tags >/dev/null"
echo
cat "$work/result.md"
