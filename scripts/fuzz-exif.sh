#!/usr/bin/env bash
# Fuzzes the Exif reader (and the writer on what it reads) and the XMP layout reader with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS (default 60).
# Usage: scripts/fuzz-exif.sh [SECONDS]
# HALVION_FUZZ_DIR (default /tmp/halvion-fuzz-exif) keeps the binary and the corpus.
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=fuzz_common.sh
. "$root/scripts/fuzz_common.sh"
fuzz_setup exif
srcs=("$root/src/mediameta/exif.cpp" "$root/src/base/atomic_file.cpp" "$root/src/mediameta/xmp_layout.cpp"
  "$root/src/mediameta/layout_ffmpeg.cpp" "$root/src/base/media_layout.cpp" "$root/tests/mediameta/fuzz_exif.cpp")

# shellcheck disable=SC2046
fuzz_build "${srcs[@]}" "$root/src/mediameta/exif.h" "$root/src/base/atomic_file.h" "$root/src/mediameta/xmp_layout.h" \
  "$root/src/base/media_layout.h" -- -I"$root/src" "${srcs[@]}" $(pkg-config --cflags --libs libavformat libavutil)

# Seeds: small photos in both byte orders with GPS, a thumbnail, a long Model
# and a serial tag, plus real camera photos when opencv-doc is installed.
if [ -z "$(ls -A "$work/seeds")" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 "$tmp/base.jpg"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=16x16 -frames:v 1 "$tmp/thumb.jpg"
  cp "$tmp/base.jpg" "$work/seeds/plain.jpg"
  for order in II MM; do
    cp "$tmp/base.jpg" "$work/seeds/cam_$order.jpg"
    exiftool -q -q -overwrite_original -ExifByteOrder=$order -Make=Acme \
      -Model=5_960_1000_1000_2000_2000_190_0.1_0.2_0.3_000000000000000000000 \
      -IFD0:LensSerialNumber=Z5ABC -LensModel=Twin -ExposureTime=0.01 -ExposureCompensation=-0.3 \
      -SubjectArea='1 2 3 4' -InteropIndex=R98 -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSAltitude=35 \
      -ComponentsConfiguration='1 2 3 0' -XMP-dc:Title=x "-ThumbnailImage<=$tmp/thumb.jpg" \
      "$work/seeds/cam_$order.jpg" >/dev/null 2>&1 || true
  done
  cp "$tmp/base.jpg" "$work/seeds/gpano.jpg"
  exiftool -q -q -overwrite_original -XMP-GPano:ProjectionType=equirectangular -XMP-GPano:FullPanoWidthPixels=128 \
    -XMP-GPano:FullPanoHeightPixels=64 -XMP-GPano:CroppedAreaImageWidthPixels=64 -XMP-GPano:CroppedAreaLeftPixels=32 \
    -XMP-GPano:PoseHeadingDegrees=10 -XMP-GPano:InitialViewHeadingDegrees=40 -XMP-GPano:InitialHorizontalFOVDegrees=75 \
    -XMP-GSpherical:StereoMode=top-bottom "$work/seeds/gpano.jpg" >/dev/null 2>&1 || true
  for f in /usr/share/doc/opencv-doc/examples/data/*.jpg; do
    [ -f "$f" ] || continue
    if exiftool -q -q -if '$EXIF:all' -FileName "$f" >/dev/null 2>&1; then
      # The reader looks at the segments before the image data only.
      head -c 70000 "$f" > "$work/seeds/$(basename "$f")"
    fi
  done
fi

printf '%s\n' '"\xff\xd8"' '"\xff\xe1"' '"\xff\xdb"' '"\xff\xfe"' '"Exif\x00\x00"' 'II="II*\x00"' 'MM="MM\x00*"' \
  '"\x69\x87"' '"\x87\x69"' '"\x25\x88"' '"\x88\x25"' '"\x05\xa0"' '"\xa0\x05"' '"\x01\x02"' '"\x02\x01"' \
  '"http://ns.adobe.com/xap/"' '"http://ns.adobe.com/xmp/extension/\x00"' \
  '"http://ns.google.com/photos/1.0/panorama/"' '"GPano:"' '"&#"' '"<![CDATA["' > "$work/exif.dict"

fuzz_run "$secs" 70000
