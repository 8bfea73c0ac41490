#!/usr/bin/env bash
# Fuzzes the engine's cache map parser with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for SECONDS (default 60).
# Usage: scripts/fuzz-cachemap.sh [SECONDS]
# HALVION_FUZZ_DIR (default /tmp/halvion-fuzz-cachemap) keeps the binary and the corpus.
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=fuzz_common.sh
. "$root/scripts/fuzz_common.sh"
fuzz_setup cachemap
srcs=("$root/src/media/io/hvio_cache_map.cpp" "$root/tests/media/io/fuzz_cachemap.cpp")

fuzz_build "${srcs[@]}" "$root/src/media/io/hvio_cache_map.h" -- -I"$root/src" "${srcs[@]}"

# Seeds: the first 8 bytes are the data file's size (little-endian), then a map: two trees
# with entries, one that overlaps, and one entry left unfinished.
if [ -z "$(ls -A "$work/seeds")" ]; then
  size() { printf "$(printf '\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) $(( ($1 >> 16) & 255 )) \
    $(( ($1 >> 24) & 255 )))\\x00\\x00\\x00\\x00"; }
  { size 200000; printf '%s\n' tree_index:0 tree_physical_init_pos:0 tree_physical_size:100000 \
      tree_file_size:5000000 tree-info-flush entry_logical_pos:0 entry_physical_pos:0 entry_size:65536 \
      entry-info-flush entry_logical_pos:1000000 entry_physical_pos:65536 entry_size:34464 entry-info-flush \
      tree_index:3 tree_physical_init_pos:100000 tree_physical_size:100000 tree_file_size:-1 tree-info-flush \
      entry_logical_pos:0 entry_physical_pos:100000 entry_size:100000 entry-info-flush; } > "$work/seeds/two-trees"
  { size 65536; printf '%s\n' tree_index:1 tree_physical_init_pos:0 tree_physical_size:65536 \
      tree_file_size:70000 tree-info-flush entry_logical_pos:0 entry_physical_pos:0 entry_size:40000 \
      entry-info-flush entry_logical_pos:50000 entry_physical_pos:30000 entry_size:20000 entry-info-flush \
      entry_logical_pos:9 entry_physical_pos:; } > "$work/seeds/overlap"
fi

printf '%s\n' '"tree_index:"' '"tree_physical_init_pos:"' '"tree_physical_size:"' '"tree_file_size:"' \
  '"tree-info-flush"' '"entry_logical_pos:"' '"entry_physical_pos:"' '"entry_size:"' '"entry-info-flush"' \
  '"9223372036854775807"' '"-1"' '"\x0a"' '"\x0d\x0a"' > "$work/cachemap.dict"

fuzz_run "$secs" 8192
