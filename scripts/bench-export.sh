#!/usr/bin/env bash
# Export of a 90-frame 3840x1920 twin-fisheye clip to a 3840x1920 equirectangular movie at
# 20 Mbit/s, side by side in one run with ffmpeg's v360 doing the same and with the
# decode-plus-encode floor (the same ffmpeg command without the filter). Wall and CPU time and
# peak memory each, then the peak memory of a decompression bomb (a picture claiming
# 30000x15000), which the export refuses from the file's header.
# Usage: [RUNS=N] scripts/bench-export.sh [FRAMES]   (default 90 frames, 1 run; files go to
# $BENCH_DIR or /tmp). With several runs the three commands take turns and medians are shown.
# Uses $HALVION (a built halvion) or build/src/app/halvion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-90}
dir=${BENCH_DIR:-/tmp/halvion-bench-export}
halvion=${HALVION:-$root/build/src/app/halvion}
runs=${RUNS:-1}
mkdir -p "$dir"
trap 'rm -f "$dir"/out-*.mp4 "$dir"/.runs-* "$dir/.time"' EXIT
[ -x "$halvion" ] || { echo "bench-export: no halvion at $halvion (build it first)" >&2; exit 1; }

clip="$dir/twin-${frames}.mp4"
if [ ! -f "$clip" ]; then
  echo "bench-export: making $clip"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=3840x1920:r=30" -frames:v "$frames" \
    -vf "v360=input=e:output=dfisheye:h_fov=200:v_fov=200" \
    -c:v libx264 -preset veryfast -b:v 40M -pix_fmt yuv420p "$clip"
fi
# v360's dfisheye layout: the left circle looks back (yaw 180), the right one forward (yaw 0).
cal=2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200

# One run of a command: "wall cpu peak-MiB" (elapsed and user+system seconds, peak resident
# memory) appended to $dir/.runs-NAME.
run_once() {  # name, command...
  local name=$1; shift
  rm -f "$dir"/out-*.mp4
  /usr/bin/time -o "$dir/.time" -f "%e %U %S %M" "$@" >/dev/null 2>&1 || true
  tail -1 "$dir/.time" | awk '{printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024}' >>"$dir/.runs-$name"
}

# Median of column COL of NAME's runs.
median() {  # name, column
  sort -n -k"$2","$2" "$dir/.runs-$1" | awk -v c="$2" '{v[NR] = $c} END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

report() {  # name [label]
  printf "%-28s wall %7.2f s   cpu %7.2f s   peak memory %6d MiB\n" "${2:-$1}" "$(median "$1" 1)" "$(median "$1" 2)" \
    "$(median "$1" 3)"
}

echo "bench-export: $frames frames 3840x1920, $(nproc) cores, median of $runs interleaved runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
names=(floor v360 halvion)
for n in "${names[@]}"; do rm -f "$dir/.runs-$n"; done
# The three take turns, so a change in the machine's load touches them alike.
for _ in $(seq "$runs"); do
  run_once floor ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset veryfast -b:v 20M "$dir/out-floor.mp4"
  run_once v360 ffmpeg -nostdin -v error -y -i "$clip" \
    -vf "v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200" -c:v libx264 -preset veryfast -b:v 20M "$dir/out-v360.mp4"
  run_once halvion "$halvion" export -q -y -k twin -c "$cal" -s 3840x1920 -b 20 "$clip" "$dir/out-halvion.mp4"
done
for n in "${names[@]}"; do report "$n"; done
awk -v fw="$(median floor 1)" -v fc="$(median floor 2)" -v vw="$(median v360 1)" -v vc="$(median v360 2)" \
  -v hw="$(median halvion 1)" -v hc="$(median halvion 2)" 'BEGIN{
  printf "ratio to the floor (wall): v360 %.2fx, halvion export %.2fx\n", vw / fw, hw / fw
  printf "ratio to the floor (cpu):  v360 %.2fx, halvion export %.2fx\n", vc / fc, hc / fc
  printf "halvion export to v360:    wall %.2fx, cpu %.2fx\n", hw / vw, hc / vc }'
echo "bench-export: load at the end $(cut -d' ' -f1-3 /proc/loadavg)"

# A picture that claims a huge size: refused from its header, in no time and little memory.
bomb="$dir/bomb-30000x15000.png"
[ -f "$bomb" ] || python3 - "$bomb" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
# 15000 black rows of 30000 RGB pixels, compressed as a stream: about 1.3 MB.
z = zlib.compressobj(9)
row = bytes(1 + 30000 * 3)
data = b''.join(z.compress(row) for _ in range(15000)) + z.flush()
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 30000, 15000, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', data) + chunk(b'IEND', b''))
PY
rm -f "$dir/.runs-bomb"
run_once bomb "$halvion" export -q -y -k flat "$bomb" "$dir/out-bomb.jpg"
report bomb "picture 30000x15000 (refused)"
