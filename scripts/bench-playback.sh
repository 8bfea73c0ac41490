#!/usr/bin/env bash
# Playback benchmark: halvionplayer beside mpv, in the same run, under one Xvfb display with
# Mesa's software GL. Both players are timed the same way, from outside, by what reaches the
# screen (scripts/screen_timing.py: x11grab of a patch of the window):
#   - launch to first picture (process start to the first of three grabbed frames at 100 fps
#     showing the picture) and the CPU spent by then, for a 2048x1024 and a 7680x3840 JPEG and
#     a 3840x1920 movie: halvionplayer, mpv --vo=gpu --gpu-sw and mpv --vo=x11; one warm-up,
#     then HALVION_BENCH_ROUNDS rounds, the players interleaved in each;
#   - CPU at rest (10 s, % of one core) with the 8K picture shown and with the movie paused;
#   - playback of the 3840x1920 movie (temporal noise: every picture differs) in a 1280x720
#     window: distinct pictures per second on screen over 10 s (grabbed at 60 fps) and the
#     player's CPU per distinct picture over the same 10 s; 3 rounds in alternating order.
# Figures are medians [min-max]. The fixtures are covered in noise so that the grabbed patch
# tells the picture from an empty window.
# Usage: scripts/bench-playback.sh            (HALVION_BUILD_DIR, default build/)
#        HALVION_BENCH_ROUNDS=5 HALVION_BENCH_PLAY_ROUNDS=3 HALVION_BENCH_SECONDS=10
#        HALVION_BENCH_ONLY=launch|rest|play
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
app=$build/src/app/halvionplayer
rounds=${HALVION_BENCH_ROUNDS:-5}
play_rounds=${HALVION_BENCH_PLAY_ROUNDS:-3}
seconds=${HALVION_BENCH_SECONDS:-10}
only=${HALVION_BENCH_ONLY:-}
timing=$root/scripts/screen_timing.py
[ -x "$app" ] || { echo "no $app: build first (scripts/build.sh)" >&2; exit 1; }

if ! command -v mpv >/dev/null; then
  echo "installing mpv (the benchmark's peer)"
  if [ "$(id -u)" = 0 ]; then apt-get install -y mpv >/dev/null; else sudo apt-get install -y mpv >/dev/null; fi
fi
for tool in ffmpeg Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/halvion-bench.XXXXXX)
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the fixtures in $work"
# Noise over a test pattern, in blocks of 2 or 3 pixels where a player shows the picture
# scaled down (smoothed, single pixels would average out); in the clip it changes with every
# picture. The clip loops in both players.
clip_seconds=6
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x960:rate=30,noise=alls=40:allf=t+u,scale=3840:1920:flags=neighbor" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$clip_seconds" -c:v libx264 -preset veryfast \
  -b:v 40M -maxrate 40M -bufsize 80M -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=2048x1024,noise=alls=60:allf=u" -frames:v 1 -q:v 3 "$work/pano2k.jpg"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=2560x1280,noise=alls=60:allf=u,scale=7680:3840:flags=neighbor" \
  -frames:v 1 -q:v 3 "$work/pano8k.jpg"

# A display of our own, black until a window covers it.
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset -br >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 HALVION_AUDIO_SINK=null HOME=$work/home
mkdir -p "$HOME"

MPV_GPU="mpv --no-config --vo=gpu --gpu-sw --gpu-context=x11egl --ao=null --geometry=1280x720 --force-window=yes --image-display-duration=inf --loop-file=inf"
MPV_X11="mpv --no-config --vo=x11 --ao=null --geometry=1280x720 --force-window=yes --image-display-duration=inf --loop-file=inf"
HALVION="$app"
players=(HALVION MPV_GPU MPV_X11)
label() { case $1 in HALVION) echo "halvionplayer";; MPV_GPU) echo "mpv --vo=gpu";; MPV_X11) echo "mpv --vo=x11";; esac; }

# "median [min-max]" of the numbers on stdin ("n/a" when none).
summary() {
  sort -n | awk '/^[0-9.]+$/ { v[n++] = $1 } END {
    if (!n) { print "n/a"; exit }
    m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
    printf "%.0f [%.0f-%.0f]", m, v[0], v[n - 1] }'
}
summary1() {
  sort -n | awk '/^[0-9.]+$/ { v[n++] = $1 } END {
    if (!n) { print "n/a"; exit }
    m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
    printf "%.1f [%.1f-%.1f]", m, v[0], v[n - 1] }'
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

if [ -z "$only" ] || [ "$only" = launch ]; then
  echo
  echo "== launch to first picture on screen: ms (CPU ms by then), median [min-max] of $rounds rounds"
  echo "   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf "%-12s %-16s %-34s %s\n" "medium" "player" "launch to first picture ms" "CPU ms by then"
  for m in pano2k.jpg pano8k.jpg clip.mp4; do
    declare -A patch=()
    for p in "${players[@]}"; do
      # The warm-up run finds where the window shows its picture.
      # shellcheck disable=SC2086
      patch[$p]=$(python3 "$timing" locate 60 -- ${!p} "$work/$m")
      : >"$work/first.$p"
    done
    for r in $(seq 1 "$rounds"); do
      for p in "${players[@]}"; do
        [ "${patch[$p]}" = "n/a" ] && continue
        # shellcheck disable=SC2086
        python3 "$timing" first ${patch[$p]} 60 -- ${!p} "$work/$m" >>"$work/first.$p"
      done
    done
    for p in "${players[@]}"; do
      printf "%-12s %-16s %-34s %s\n" "$m" "$(label "$p")" \
        "$(field first_ms <"$work/first.$p" | summary)" "$(field cpu_ms <"$work/first.$p" | summary)"
    done
  done
  echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if [ -z "$only" ] || [ "$only" = rest ]; then
  echo
  echo "== CPU at rest over 10 s, % of one core: the 8K picture shown; the movie paused"
  printf "%-16s %-14s %s\n" "player" "picture" "paused movie"
  for p in HALVION MPV_GPU MPV_X11; do
    # shellcheck disable=SC2086
    still=$(python3 "$timing" rest 10 - 60 -- ${!p} "$work/pano8k.jpg" | field rest_cpu_percent)
    # Space pauses both players.
    # shellcheck disable=SC2086
    paused=$(python3 "$timing" rest 10 space 60 -- ${!p} "$work/clip.mp4" | field rest_cpu_percent)
    printf "%-16s %-14s %s\n" "$(label "$p")" "${still:-n/a}" "${paused:-n/a}"
  done
fi

if [ -z "$only" ] || [ "$only" = play ]; then
  echo
  echo "== the 3840x1920 movie in a 1280x720 window: distinct pictures/s on screen and CPU ms per"
  echo "   distinct picture over ${seconds} s, median [min-max] of $play_rounds rounds"
  echo "   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for p in HALVION MPV_GPU; do : >"$work/play.$p"; done
  for r in $(seq 1 "$play_rounds"); do
    order=(HALVION MPV_GPU)
    [ $((r % 2)) = 0 ] && order=(MPV_GPU HALVION)
    for p in "${order[@]}"; do
      # shellcheck disable=SC2086
      python3 "$timing" play "$seconds" 1280 720 2 60 -- ${!p} "$work/clip.mp4" >>"$work/play.$p"
    done
  done
  printf "%-16s %-26s %s\n" "player" "pictures/s" "CPU ms per picture"
  for p in HALVION MPV_GPU; do
    printf "%-16s %-26s %s\n" "$(label "$p")" "$(field pictures_per_s <"$work/play.$p" | summary1)" \
      "$(field cpu_ms_per_picture <"$work/play.$p" | summary1)"
  done
  echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
