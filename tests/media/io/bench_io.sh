#!/usr/bin/env bash
# Rates of the engine's I/O layers beside peers from the same run, over HTTP on 127.0.0.1:
#   curl (plain HTTP client)  vs  FFmpeg's http  vs  "async:"  vs  "hvio:cache:" (fill, then replay from disk)
#   and the replay beside cat of the same bytes from the page cache.
# Usage: bench_io.sh [build dir] [MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
mib=${2:-256}
bench=$build/tests/media/io/io_bench
[ -x "$bench" ] || { echo "build the io_bench target first" >&2; exit 2; }
dir=$(mktemp -d)
trap 'kill $srv 2>/dev/null || true; rm -rf "$dir"' EXIT
head -c $((mib * 1048576)) /dev/urandom > "$dir/big.bin"
coproc SRV { exec python3 "$here/../common/range_server.py" --root "$dir" --lifetime 600; }
srv=$SRV_PID
read -r _ port <&"${SRV[0]}"
url=http://127.0.0.1:$port/big.bin
rate() { awk -v b=$((mib * 1048576)) -v s="$1" 'BEGIN { printf "%.1f MB/s", b / s / 1e6 }'; }
t0=$(date +%s.%N); curl -s -o /dev/null "$url"; t1=$(date +%s.%N)
echo "curl:                 $(rate "$(echo "$t1 - $t0" | bc)")"
echo "ffmpeg http:          $("$bench" "$url" | sed 's/.*= //')"
echo "async:                $("$bench" "async:$url" 1 async-forwards-capacity=8388608 | sed 's/.*= //')"
"$bench" "hvio:cache:$url" 2 cache_file_path="$dir/cache.data" cache_map_path="$dir/cache.map" |
  sed -e 's/^pass 1:.*= /hvio:cache (fill):    /' -e 's/^pass 2:.*= /hvio:cache (replay):  /'
t0=$(date +%s.%N); cat "$dir/cache.data" > /dev/null; t1=$(date +%s.%N)
echo "cat of the data file: $(rate "$(echo "$t1 - $t0" | bc)")"
