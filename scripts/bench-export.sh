#!/usr/bin/env bash
# Export of a 90-frame 3840x1920 twin-fisheye clip to a 3840x1920 equirectangular movie at
# 20 Mbit/s, side by side in one run with ffmpeg's v360 doing the same and with the
# decode-plus-encode floor (the same ffmpeg command without the filter). Wall and CPU time and
# peak memory each, then the peak memory of a decompression bomb (a picture claiming
# 30000x15000), which the export refuses from the file's header.
# Usage: scripts/bench-export.sh [FRAMES]   (default 90; files go to $BENCH_DIR or /tmp)
# Uses $HALVION (a built halvion) or build/src/app/halvion.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-90}
dir=${BENCH_DIR:-/tmp/halvion-bench-export}
halvion=${HALVION:-$root/build/src/app/halvion}
runs=${RUNS:-1}
mkdir -p "$dir"
trap 'rm -f "$dir"/out-*.mp4' EXIT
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

measure() {  # name, command...
  local name=$1; shift
  local best_wall="" best_cpu="" best_mem=""
  for _ in $(seq "$runs"); do
    rm -f "$dir"/out-*.mp4
    local t
    # Elapsed, user and system seconds and the peak resident memory (KiB) of the command.
    /usr/bin/time -o "$dir/.time" -f "%e %U %S %M" "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$dir/.time")
    local wall cpu mem
    wall=$(echo "$t" | awk '{print $1}')
    cpu=$(echo "$t" | awk '{printf "%.2f", $2 + $3}')
    mem=$(echo "$t" | awk '{printf "%.0f", $4 / 1024}')
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then
      best_wall=$wall; best_cpu=$cpu; best_mem=$mem
    fi
  done
  printf "%-28s wall %7.2f s   cpu %7.2f s   peak memory %6d MiB\n" "$name" "$best_wall" "$best_cpu" "$best_mem"
  echo "$best_wall" >"$dir/.wall-$name"
}

echo "bench-export: $frames frames 3840x1920, $(nproc) cores, best of $runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure floor ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset veryfast -b:v 20M "$dir/out-floor.mp4"
measure v360 ffmpeg -nostdin -v error -y -i "$clip" \
  -vf "v360=input=dfisheye:output=e:ih_fov=200:iv_fov=200" -c:v libx264 -preset veryfast -b:v 20M "$dir/out-v360.mp4"
measure halvion "$halvion" export -q -y -k twin -c "$cal" -s 3840x1920 -b 20 "$clip" "$dir/out-halvion.mp4"
floor=$(cat "$dir/.wall-floor"); v360=$(cat "$dir/.wall-v360"); ours=$(cat "$dir/.wall-halvion")
awk -v f="$floor" -v v="$v360" -v h="$ours" 'BEGIN{
  printf "ratio to the floor (wall): v360 %.2fx, halvion export %.2fx\n", v/f, h/f }'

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
measure "picture 30000x15000 (refused)" "$halvion" export -q -y -k flat "$bomb" "$dir/out-bomb.jpg"
