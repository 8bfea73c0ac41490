#!/usr/bin/env bash
# The Debian package: built from this build, its dependencies and files listed by dpkg-deb,
# and both packaged programs answering --version from a root the package is extracted into.
# Usage: package_check.sh <source dir> <build dir>
set -uo pipefail
src=${1:?usage: package_check.sh source-dir build-dir}
build=${2:?build dir}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
work=$(mktemp -d /tmp/halvion-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

deb=$(HALVION_BUILD_DIR=$build bash "$src/scripts/package-deb.sh" "$work/out") || fail "no package built"
[ -f "$deb" ] || fail "no package at '$deb'"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

info=$(dpkg-deb -I "$deb")
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
echo "Depends: $depends"
# The libraries the programs link, found by dpkg-shlibdeps, and what they need besides.
for want in 'libqt5widgets5' 'libqt5dbus5' 'libavcodec[0-9]' 'libavformat[0-9]' 'libglew' 'libjpeg62-turbo' \
            'libpulse0' 'libx11-6' 'libimage-exiftool-perl' 'qttranslations5-l10n' 'fonts-noto-cjk | fonts-wqy-microhei'; do
  echo "$depends" | grep -q "$want" || fail "Depends lacks $want"
done
# The programs read and write pictures through Qt and FFmpeg: OpenCV (and the GDAL tree behind
# it) stays out of their start-up.
! echo "$depends" | grep -q 'libopencv' || fail "Depends names OpenCV"
echo "$info" | grep -q '^ Package: halvionplayer$' || fail "package name: $(echo "$info" | grep Package)"

files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for want in ./usr/bin/halvionplayer ./usr/bin/halvion \
            ./usr/share/applications/halvionplayer.desktop \
            ./usr/share/icons/hicolor/48x48/apps/halvionplayer.png \
            ./usr/share/icons/hicolor/128x128/apps/halvionplayer.png \
            ./usr/share/icons/hicolor/256x256/apps/halvionplayer.png \
            ./usr/share/icons/hicolor/scalable/apps/halvionplayer.svg \
            ./usr/share/halvionplayer/translations/nuview_zh.qm \
            ./usr/share/halvionplayer/translations/nuview_fan_zh.qm \
            ./usr/share/halvionplayer/help/halvion_help_en.html \
            ./usr/share/halvionplayer/help/halvion_help_cn.html; do
  echo "$files" | grep -qx "$want" || fail "the package lacks $want"
done
# Nothing of the build or the tests slips in.
echo "$files" | grep -E 'test|\.a$|/include/' && fail "build or test files in the package"
echo "files: $(echo "$files" | grep -vc '/$') (programs, desktop entry, icons 48/128/256/scalable, translations, help)"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
grep -q '^MimeType=.*video/mp4' "$work/root/usr/share/applications/halvionplayer.desktop" || fail "no MIME types in the desktop entry"
grep -q '^Exec=halvionplayer' "$work/root/usr/share/applications/halvionplayer.desktop" || fail "the desktop entry starts something else"
version=$(sed -n 's/^project(HalvionPlayer VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/halvion" --version) || fail "packaged halvion --version failed"
[ "$out" = "halvion $version" ] || fail "packaged halvion --version says '$out'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/halvionplayer" --version) || fail "packaged halvionplayer --version failed"
[ "$out" = "halvionplayer $version" ] || fail "packaged halvionplayer --version says '$out'"
echo "ok: the packaged programs say $version"
echo PASS
