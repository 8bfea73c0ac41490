#!/usr/bin/env bash
# Fuzzes the play list reader (and the writer on what it reads) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS (default 60).
# Usage: scripts/fuzz-playlist.sh [SECONDS]
# HALVION_FUZZ_DIR (default /tmp/halvion-fuzz-playlist) keeps the binary and the corpus.
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${HALVION_FUZZ_DIR:-${TMPDIR:-/tmp}/halvion-fuzz-playlist}
mkdir -p "$work/corpus" "$work/seeds"
bin=$work/fuzz_playlist
srcs=("$root/src/app/playlist_xml.cpp" "$root/tests/app/fuzz/fuzz_playlist.cpp")

rebuild=0
[ -x "$bin" ] || rebuild=1
for s in "${srcs[@]}" "$root/src/app/playlist_store.h" "$0"; do
  [ "$s" -nt "$bin" ] && rebuild=1
done
if [ $rebuild = 1 ]; then
  echo "fuzz-playlist: building $bin"
  # shellcheck disable=SC2046
  clang++ -std=c++17 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src/app" $(pkg-config --cflags Qt5Core Qt5Xml) "${srcs[@]}" \
    $(pkg-config --libs Qt5Core Qt5Xml) -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
fi

# Seeds: lists as the player writes them, with escaped names, and a deeply nested one.
if [ -z "$(ls -A "$work/seeds")" ]; then
  cat >"$work/seeds/two.plist" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<plist>
    <item type="video">
        <name>clip</name>
        <path>/home/u/clip.mp4</path>
        <extip>00:01:05</extip>
        <model>1</model>
    </item>
    <item type="image">
        <name escaped="1">a%u0001b%25</name>
        <path escaped="1">/p/a%u0001b%25.jpg</path>
        <extip>jpg</extip>
        <model>-1</model>
    </item>
</plist>
XML
  printf '<plist/>' >"$work/seeds/empty.plist"
  { printf '<plist>'; for _ in $(seq 200); do printf '<item>'; done; } >"$work/seeds/nested.plist"
fi

printf '%s\n' '"<plist>"' '"</plist>"' '"<item type=\"video\">"' '"<item type=\"image\">"' '"</item>"' \
  '"<name>"' '"</name>"' '"<path>"' '"</path>"' '"<extip>"' '"<model>"' '" escaped=\"1\""' \
  '"%u"' '"%25"' '"<![CDATA["' '"]]>"' '"&amp;"' '"&#1;"' '"<!DOCTYPE"' '"<!ENTITY"' > "$work/playlist.dict"

echo "fuzz-playlist: running for ${secs}s (corpus $work/corpus)"
exec "$bin" -max_total_time="$secs" -max_len=20000 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$work/playlist.dict" -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
