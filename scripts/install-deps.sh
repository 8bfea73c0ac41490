#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program and the tests need.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config git ccache
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev libqt5svg5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libjpeg62-turbo-dev
  libglew-dev
  libopencv-dev  # the tests' picture comparisons only; the program does not link it
  libgl1-mesa-dri libegl1 libegl-dev libgl-dev libgles-dev mesa-utils
  libpulse-dev pulseaudio pulseaudio-utils
  libva-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick openbox
  libimage-exiftool-perl exiv2 ffmpeg sox
  clang libclang-rt-14-dev
  hyperfine python3
  nginx-light libnginx-mod-rtmp python3-gi gir1.2-gst-rtsp-server-1.0 gir1.2-gst-plugins-base-1.0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  opencv-doc  # real camera photos as seeds of the Exif fuzzer and benchmark
  fonts-dejavu-core
  dbus python3-dbus libx11-dev dpkg-dev
  fonts-wqy-microhei
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PKGS[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
