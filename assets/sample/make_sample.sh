#!/usr/bin/env bash
# Regenerates the bundled sample: a synthetic 2048x1024 equirectangular panorama (sky, sun,
# clouds, hills, ground, a 30-degree grid and compass labels), drawn with ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
W=2048
H=1024
HZ=$((H / 2))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Hill silhouettes: a sum of sines that wraps around seamlessly at the picture's edges.
hills() {  # amplitude-scale base-offset
  python3 - "$W" "$HZ" "$1" "$2" <<'PY'
import math, sys
w, hz, scale, base = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
pts = []
for x in range(0, w + 1, 8):
    t = 2 * math.pi * x / w
    h = base + scale * (18 * math.sin(3 * t + 0.4) + 11 * math.sin(7 * t + 1.3) + 6 * math.sin(13 * t + 2.1))
    pts.append(f"{x},{hz - max(h, 0):.1f}")
pts += [f"{w},{hz + 2}", f"0,{hz + 2}"]
print(" ".join(pts))
PY
}
far=$(hills 1.0 34)
near=$(hills 0.7 14)

$IM -size ${W}x${HZ} gradient:'#1b4f8f'-'#cfe7f7' "$tmp/sky.png"
$IM -size ${W}x${HZ} gradient:'#7a9a52'-'#2f3d22' "$tmp/ground.png"
$IM "$tmp/sky.png" "$tmp/ground.png" -append "$tmp/base.png"

# Sun with a soft glow, and a few blurred clouds.
$IM -size ${W}x${H} xc:none \
    -fill 'rgba(255,244,200,0.55)' -draw "circle 700,420 700,500" \
    -blur 0x40 "$tmp/glow.png"
$IM -size ${W}x${H} xc:none \
    -fill 'rgba(255,255,255,0.85)' \
    -draw "ellipse 300,230 120,26 0,360" -draw "ellipse 360,215 80,30 0,360" \
    -draw "ellipse 760,330 150,22 0,360" -draw "ellipse 820,318 70,24 0,360" \
    -draw "ellipse 1650,260 170,28 0,360" -draw "ellipse 1720,244 90,30 0,360" \
    -draw "ellipse 1980,380 110,18 0,360" -draw "ellipse 40,380 80,18 0,360" \
    -blur 0x12 "$tmp/clouds.png"

$IM "$tmp/base.png" "$tmp/glow.png" -composite "$tmp/clouds.png" -composite \
    -fill '#fff6d8' -draw "circle 700,420 700,450" \
    -fill '#5c7a8f' -draw "polygon $far" \
    -fill '#4d6b3a' -draw "polygon $near" \
    "$tmp/scene.png"

# Grid: meridians every 30 degrees, parallels at -60, -30, +30, +60; the horizon stronger.
grid=()
for i in $(seq 0 11); do x=$((i * W / 12)); grid+=(-draw "line $x,0 $x,$H"); done
for lat in -60 -30 30 60; do y=$(( (90 - lat) * H / 180 )); grid+=(-draw "line 0,$y $W,$y"); done
$IM "$tmp/scene.png" -stroke 'rgba(255,255,255,0.35)' -strokewidth 2 "${grid[@]}" \
    -stroke 'rgba(255,255,255,0.7)' -strokewidth 3 -draw "line 0,$HZ $W,$HZ" \
    "$tmp/grid.png"

# Compass labels on the horizon: north a quarter in from the left, where the player first looks;
# east to its right; west straddles the seam.
font=DejaVu-Sans-Bold
labels=(-font $font -pointsize 72 -gravity NorthWest -stroke none)
label() {  # text x-centre
  labels+=(-fill 'rgba(0,0,0,0.45)' -annotate "+$(($2 - 24 + 3))+$((HZ - 130 + 3))" "$1")
  labels+=(-fill '#ffffff' -annotate "+$(($2 - 24))+$((HZ - 130))" "$1")
}
label N 512; label E 1024; label S 1536; label W 0; label W $W
small=(-font DejaVu-Sans -pointsize 26 -fill 'rgba(255,255,255,0.9)' -gravity NorthWest)
for i in 1 2 4 5 7 8 10 11; do
  deg=$(( (i * 30 + 270) % 360 ))
  small+=(-annotate "+$((i * W / 12 + 6))+$((HZ + 8))" "${deg}°")
done
$IM "$tmp/grid.png" "${labels[@]}" "${small[@]}" \
    -font DejaVu-Sans -pointsize 30 -fill 'rgba(255,255,255,0.8)' -gravity North \
    -annotate -512+$((H - 150)) "HalvionPlayer sample panorama" \
    -sampling-factor 4:2:0 -strip -quality 88 sample_pano.jpg
