#!/usr/bin/env bash
# Fuzzes the play list reader (and the writer on what it reads) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS (default 60).
# Usage: scripts/fuzz-playlist.sh [SECONDS]
# HALVION_FUZZ_DIR (default /tmp/halvion-fuzz-playlist) keeps the binary and the corpus.
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=fuzz_common.sh
. "$root/scripts/fuzz_common.sh"
fuzz_setup playlist
srcs=("$root/src/app/playlist_xml.cpp" "$root/tests/app/fuzz/fuzz_playlist.cpp")

fuzz_build "${srcs[@]}" "$root/src/app/playlist_store.h" "$0" -- -fPIC \
  -I"$root/src/app" $(pkg-config --cflags Qt5Core Qt5Xml) "${srcs[@]}" $(pkg-config --libs Qt5Core Qt5Xml)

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

fuzz_run "$secs" 20000
