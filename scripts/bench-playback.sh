#!/usr/bin/env bash
# Playback benchmark: halvionplayer beside mpv, in the same run, under one Xvfb display with
# Mesa's software GL.
#   - a 3840x1920 30 fps H.264 equirectangular clip (testsrc2 + sine, x264 veryfast, 40 Mbit/s)
#     played in a 1280x720 window: CPU per shown picture, pictures never shown (dropped by the
#     decoder or never painted), 50th/99th percentile interval between painted pictures;
#   - launch to first picture for a 2048x1024 and a 7680x3840 JPEG and for the clip;
#   - CPU over 10 s of a still picture at rest and of a paused movie.
# halvionplayer prints its own figures ("halvion-stats:" lines, HALVION_STATS=1 and SIGUSR1);
# mpv's come from its log and --dump-stats. Without the video plug-in the movie rows say so.
# Usage: scripts/bench-playback.sh            (HALVION_BUILD_DIR, default build/)
#        HALVION_BENCH_SECONDS=3 (clip length)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVION_BUILD_DIR:-$root/build}
app=$build/src/app/halvionplayer
seconds=${HALVION_BENCH_SECONDS:-3}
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
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the fixtures in $work"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=3840x1920:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$seconds" -c:v libx264 -preset veryfast -b:v 40M -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=2048x1024" -frames:v 1 -q:v 3 "$work/pano2k.jpg"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=7680x3840" -frames:v 1 -q:v 3 "$work/pano8k.jpg"
frames=$((seconds * 30))

# A display of our own.
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 HALVION_AUDIO_SINK=null HOME=$work/home
mkdir -p "$HOME"

MPV=(mpv --no-config --vo=gpu --gpu-sw --gpu-context=x11egl --ao=null --geometry=1280x720 --force-window=yes)

# CPU seconds (user + system) a live process has used.
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"; }
# Waits up to $3 seconds for a line matching $2 in file $1.
wait_line() {
  local i
  for i in $(seq 1 $(($3 * 10))); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
stat_field() { sed -n "s/.*$2=\([^ ]*\).*/\1/p" "$1" | tail -1; }
main_window() {
  local w best="" area=0 WIDTH HEIGHT
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null || echo WIDTH=0 HEIGHT=0)"
    if [ $((WIDTH * HEIGHT)) -gt "$area" ]; then area=$((WIDTH * HEIGHT)); best=$w; fi
  done
  echo "$best"
}

# halvionplayer: launch to first picture, in ms, or "n/a".
hp_open() {
  local log=$work/hp_open.log pid ms
  HALVION_STATS=1 "$app" "$1" >"$log" 2>&1 &
  pid=$!; pids+=("$pid")
  # Without a plug-in for the medium the player says so at once.
  wait_line "$log" "first picture|no plug-in plays|cannot play" 60 || true
  ms=$(sed -n 's/.*first picture \([0-9]*\) ms.*/\1/p' "$log" | head -1)
  [ -n "$ms" ] || ms="n/a"
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  echo "$ms"
}
# mpv: launch to first picture (its log's clock starts with the process), in ms.
mpv_open() {
  local log=$work/mpv_open.log pid
  rm -f "$log"
  "${MPV[@]}" --pause --image-display-duration=inf -v --log-file="$log" "$1" >/dev/null 2>&1 &
  pid=$!; pids+=("$pid")
  if wait_line "$log" "first video frame after restart shown" 60; then
    sed -n 's/^\[ *\([0-9.]*\)\].*first video frame after restart shown.*/\1/p' "$log" | head -1 |
      awk '{ printf "%.0f", $1 * 1000 }'
  else
    echo "n/a"
  fi
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
}

# CPU over 10 s at rest, in percent of one core: $1 = pid.
rest_cpu() {
  local a b
  sleep 1
  a=$(cpu_of "$1"); sleep 10; b=$(cpu_of "$1")
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) * 10 }'
}

echo
echo "== launch to first picture (ms)"
printf "%-22s %12s %12s\n" "medium" "halvion" "mpv"
for m in pano2k.jpg pano8k.jpg clip.mp4; do
  printf "%-22s %12s %12s\n" "$m" "$(hp_open "$work/$m")" "$(mpv_open "$work/$m")"
done

echo
echo "== playback of the ${seconds} s 3840x1920 clip ($frames pictures) in a 1280x720 window"
# halvionplayer: statistics at the first picture and one clip length later (it loops).
hp_play() {
  local log=$work/hp_play.log pid wid c0 c1 r0 r1 p0 p1 u0 u1
  HALVION_STATS=1 "$app" "$work/clip.mp4" >"$log" 2>&1 &
  pid=$!; pids+=("$pid")
  for _ in $(seq 1 100); do wid=$(main_window "$pid"); [ -n "$wid" ] && break; sleep 0.1; done
  [ -n "$wid" ] && xdotool windowsize "$wid" 1280 720 2>/dev/null || true
  wait_line "$log" "first picture|no plug-in plays|cannot play" 60 || true
  if ! grep -q "first picture" "$log"; then
    echo "halvion: no picture from the clip (no video plug-in in this build?)"
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    return
  fi
  kill -USR1 "$pid"; sleep 0.2
  c0=$(cpu_of "$pid"); r0=$(stat_field "$log" received); p0=$(stat_field "$log" painted); u0=$(stat_field "$log" unpainted)
  sleep "$seconds"
  kill -USR1 "$pid"; sleep 0.2
  c1=$(cpu_of "$pid"); r1=$(stat_field "$log" received); p1=$(stat_field "$log" painted); u1=$(stat_field "$log" unpainted)
  awk -v c0="$c0" -v c1="$c1" -v r="$((r1 - r0))" -v p="$((p1 - p0))" -v u="$((u1 - u0))" -v n="$frames" -v p1="$p1" \
      -v p50="$(stat_field "$log" interval_p50_ms)" -v p99="$(stat_field "$log" interval_p99_ms)" 'BEGIN {
    printf "halvion: cpu/shown picture %.1f ms (steady), %.1f ms (whole run), shown %d of %d, not delivered %d, delivered but never painted %d, interval p50 %s ms p99 %s ms\n",
      (p > 0 ? (c1 - c0) * 1000 / p : 0), (p1 > 0 ? c1 * 1000 / p1 : 0), p, n, (n - r > 0 ? n - r : 0), u, p50, p99 }'
  # A paused movie at rest (Space pauses in the window).
  xdotool key --window "$wid" space 2>/dev/null || true
  echo "halvion: paused movie at rest: $(rest_cpu "$pid") % CPU"
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
}
mpv_play() {
  local log=$work/mpv_play.log stats=$work/mpv_stats.txt cpu
  rm -f "$log" "$stats"
  cpu=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % (r.ru_utime + r.ru_stime))' "${MPV[@]}" -v --log-file="$log" --dump-stats="$stats" "$work/clip.mp4")
  # Intervals between the starts of successive picture flips, in ms, sorted.
  awk '$2 == "start" && $3 == "video-flip" { if (last) printf "%.3f\n", ($1 - last) / 1000; last = $1 }' "$stats" |
    sort -n >"$work/mpv_intervals.txt"
  local k p50 p99
  k=$(wc -l <"$work/mpv_intervals.txt")
  p50=$(awk -v k="$k" 'NR == int(0.5 * (k - 1) + 0.5) + 1' "$work/mpv_intervals.txt")
  p99=$(awk -v k="$k" 'NR == int(0.99 * (k - 1) + 0.5) + 1' "$work/mpv_intervals.txt")
  awk -v cpu="$cpu" -v n="$frames" -v p50="${p50:-0}" -v p99="${p99:-0}" '
    $2 == "start" && $3 == "video-flip" { shown++ }
    $2 == "drop-vo" { vo++ }
    END {
      printf "mpv:     cpu/shown picture %.1f ms (whole run), shown %d of %d, dropped %d (by the output %d), interval p50 %.1f ms p99 %.1f ms\n",
        shown ? cpu * 1000 / shown : 0, shown, n, n - shown, vo, p50, p99 }' "$stats"
  # Paused at rest: the first picture stays on screen.
  local pid
  "${MPV[@]}" --pause "$work/clip.mp4" >/dev/null 2>&1 &
  pid=$!; pids+=("$pid")
  sleep 2
  echo "mpv:     paused movie at rest: $(rest_cpu "$pid") % CPU"
  kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
}
hp_play
mpv_play

echo
echo "== a still picture at rest (CPU over 10 s, % of one core)"
log=$work/hp_still.log
HALVION_STATS=1 "$app" "$work/pano8k.jpg" >"$log" 2>&1 &
pid=$!; pids+=("$pid")
if wait_line "$log" "first picture" 60; then echo "halvion: $(rest_cpu "$pid") %"; else echo "halvion: no picture"; fi
kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
"${MPV[@]}" --image-display-duration=inf "$work/pano8k.jpg" >/dev/null 2>&1 &
pid=$!; pids+=("$pid")
sleep 3
echo "mpv:     $(rest_cpu "$pid") %"
kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
echo
echo "load average during the run: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews both sides alike)"
