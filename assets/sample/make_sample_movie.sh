#!/usr/bin/env bash
# Regenerates the bundled sample movie: a 4-second twin-fisheye recording (two 200-degree lens
# circles side by side, the left one looking back, the right one ahead) made from the sample
# panorama with a red marker running along the horizon, a beep every second, and the camera's
# tags in the container: the calibration string ("comment", "lens_param") and a serial number
# ("original_format", "device_sn") of a twin-lens camera.
set -euo pipefail
cd "$(dirname "$0")"
out=sample_twin_fisheye.mp4
# Lens circles of radius 320 centred at (320, 320) and (960, 320) in a 1280x640 picture; lens A
# turned 180 degrees; both 200 degrees wide.
calibration=2_320_320_320_180_0_0_320_960_320_0_0_0_1280_640_0_0_200_200
serial=Z5SAMPLE0001
lens="v360=input=e:output=fisheye:h_fov=200:v_fov=200:w=640:h=640"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -v error -y \
  -loop 1 -framerate 25 -t 4 -i sample_pano.jpg \
  -f lavfi -i "aevalsrc=0.4*sin(2*PI*880*t)*lt(mod(t\,1)\,0.1)+0.08*sin(2*PI*220*t):s=48000:d=4" \
  -filter_complex "[0]scale=2048:1024,format=yuv420p,drawbox=x='mod(t*256\,iw)':y=470:w=64:h=64:color=red@0.9:t=fill,split[a][b];[a]${lens}:yaw=180[A];[b]${lens}:yaw=0[B];[A][B]hstack,format=yuv420p[v]" \
  -map '[v]' -map 1:a -c:v libx264 -preset slow -crf 30 -g 25 -pix_fmt yuv420p \
  -c:a aac -b:a 64k -ac 1 -shortest \
  -metadata comment="$calibration" -metadata lens_param="$calibration" \
  -metadata original_format="$serial" -metadata device_sn="$serial" \
  -movflags +faststart+use_metadata_tags "$tmp/$out"
mv "$tmp/$out" "$out"
ls -l "$out"
