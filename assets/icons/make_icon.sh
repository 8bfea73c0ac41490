#!/usr/bin/env bash
# Regenerates the application icon (PNG and multi-size ICO) with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
S=256
# Background: rounded square with a night-to-teal gradient.
$IM -size ${S}x${S} gradient:'#12324f'-'#1f8a9c' "$tmp/grad.png"
$IM -size ${S}x${S} xc:none -fill white -draw "roundrectangle 8,8 247,247 44,44" "$tmp/mask.png"
$IM "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/bg.png"
# Globe: outline, equator, tropics and meridians, then a play mark in the middle.
$IM "$tmp/bg.png" -fill none -stroke '#e8f4f8' -strokewidth 9 \
    -draw "circle 128,128 128,40" \
    -strokewidth 5 -stroke '#bfe3ec' \
    -draw "ellipse 128,128 44,88 0,360" \
    -draw "line 40,128 216,128" \
    -draw "ellipse 128,128 88,30 180,360" \
    -stroke '#bfe3ec' -strokewidth 4 -draw "line 128,40 128,216" \
    -stroke none -fill '#ffb347' -draw "polygon 108,92 108,164 170,128" \
    halvionplayer.png
$IM halvionplayer.png -define icon:auto-resize=256,64,48,32,16 app_Halvion_icon.ico
# The sizes a desktop looks for (halvionplayer.svg is drawn by hand to match).
$IM halvionplayer.png -resize 48x48 halvionplayer-48.png
$IM halvionplayer.png -resize 128x128 halvionplayer-128.png
