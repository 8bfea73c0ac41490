#!/usr/bin/env bash
# Picture and sound stay together in the window: the built program plays a clip with a white
# flash and a 1 kHz beep at the start of every second into a private PulseAudio null sink; the
# middle of the window is grabbed with x11grab and the sink's monitor with ffmpeg's pulse input,
# both stamped with the wall clock, and av_sync_analyze.py pairs each flash with its beep.
# The median offset must lie between the sound 153 ms ahead (one frame, and the paint cadence of
# software GL under Xvfb on a loaded machine, which the player's measured presentation time
# does not cover: -50..0 ms here) and 93 ms behind (one frame and 60 ms for the sink's latency
# estimate); the grabs themselves agree within 10 ms (mpv's x11 output measures -9 ms with them). The same clip with its sound 250 ms late must be measured
# about 250 ms later than the in-step clip and fail the check.
# Also: Space pauses (the position stands still, no flash in the grab) and Right seeks +5 s, after
# which flash and beep are still in step.
# Usage: av_sync_journey.sh <halvionplayer>   (exit 77 without pulseaudio or x11grab)
set -uo pipefail
app=${1:?usage: av_sync_journey.sh halvionplayer}
here=$(cd "$(dirname "$0")" && pwd)
for tool in xdotool xvfb-run openbox import compare identify python3 ffmpeg pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
ffmpeg -hide_banner -devices 2>/dev/null | grep -qw x11grab || { echo "SKIP: ffmpeg has no x11grab"; exit 77; }
ffmpeg -hide_banner -devices 2>/dev/null | grep -qw pulse || { echo "SKIP: ffmpeg has no pulse input"; exit 77; }
if [ -z "${HALVION_E2E_PRIVATE_DISPLAY:-}" ]; then
  export HALVION_E2E_PRIVATE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

# shellcheck source=journey_lib.sh
source "$here/journey_lib.sh"

# A private sound server with one null sink; the program and the grab find it via PULSE_SERVER.
pa=""
caps=()
av_cleanup() {
  local c
  for c in "${caps[@]}"; do kill -INT "$c" 2>/dev/null; done
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  if [ -n "$pa" ]; then kill "$pa" 2>/dev/null; wait "$pa" 2>/dev/null; fi
  cleanup
}
trap av_cleanup EXIT
mkdir -p "$work/pulse/runtime" "$work/pulse/state"
export PULSE_RUNTIME_PATH=$work/pulse/runtime PULSE_STATE_PATH=$work/pulse/state
export PULSE_SERVER=unix:$work/pulse/native PULSE_SINK=avsync
unset PULSE_COOKIE
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  -L "module-null-sink sink_name=avsync rate=48000 channels=2" \
  -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pa=$!
for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; kill -0 "$pa" 2>/dev/null || break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.log"; echo "SKIP: pulseaudio does not start here"; exit 77; }
export HALVION_AUDIO_SINK=pulse

# clip OUT SECONDS [AUDIO_DELAY]: black 640x320 at 30 fps, white for 3 frames from each whole second,
# a 100 ms beep starting at the same time (AUDIO_DELAY seconds later when given). Every picture
# is a key frame, so a seek starts the sound where the picture starts.
clip() {
  ffmpeg -v error -y -f lavfi \
    -i "color=c=black:s=640x320:r=30:d=$2,drawbox=c=white:t=fill:enable='lt(mod(n\,30)\,3)'" \
    -itsoffset "${3:-0}" -f lavfi \
    -i "aevalsrc='if(lt(mod(t\,1)\,0.1)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:c=stereo:d=$2" \
    -c:v libx264 -g 1 -pix_fmt yuv420p -c:a aac -b:a 128k "$1" || fail "ffmpeg could not make $1"
}
# grab_start NAME: a patch in the middle of the window at 60 pictures/s (the flash fills the
# view; a small patch keeps the grab cheap on a busy machine) and the sink's monitor, both
# wall-clock stamped.
grab_start() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local w=160 h=96
  local x=$((X + WIDTH / 2 - w / 2)) y=$((Y + HEIGHT / 2 - h / 2))
  ffmpeg -v error -nostdin -progress "$work/$1.vprogress" -f x11grab -framerate 60 -draw_mouse 0 -video_size "${w}x$h" -i "$DISPLAY+$x,$y" \
    -copyts -fps_mode passthrough -enc_time_base -1 -vf "settb=AVTB,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=$work/$1.video" \
    -f null - >"$work/$1.vgrab.log" 2>&1 &
  caps+=($!)
  ffmpeg -v error -nostdin -progress "$work/$1.aprogress" -f pulse -sample_rate 48000 -channels 2 -fragment_size 1920 -i avsync.monitor \
    -copyts -af "asettb=AVTB,asetnsamples=n=240,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=$work/$1.audio" \
    -f null - >"$work/$1.agrab.log" 2>&1 &
  caps+=($!)
  # Both grabs are running once each has reported progress (every 0.5 s).
  for _ in $(seq 1 100); do
    grep -q "^progress=continue" "$work/$1.vprogress" 2>/dev/null &&
      grep -q "^progress=continue" "$work/$1.aprogress" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the grabs did not start: $(cat "$work/$1.vgrab.log" "$work/$1.agrab.log")"
}
grab_stop() {
  local c
  for c in "${caps[@]}"; do kill -INT "$c" 2>/dev/null; done
  for c in "${caps[@]}"; do wait "$c" 2>/dev/null; done
  caps=()
}
now() { date +%s.%N; }
# The null sink hands each block to its monitor when it renders it, ahead of its play time by the
# sink's latency; the grabbed beeps are moved later by the median of a few readings while playing.
latency_ms=""
sink_latency() {
  local i readings=""
  for i in 1 2 3 4 5; do
    readings+="$(pactl list sinks | sed -n 's/^\s*Latency: \([0-9]*\) usec.*/\1/p' | head -n1) "
    sleep 0.2
  done
  latency_ms=$(echo $readings | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { printf "%d", v[int((NR + 1) / 2)] / 1000 }')
  echo "sink latency readings (us): $readings-> ${latency_ms} ms"
}
# play_to MS [SECONDS]: waits until the position reaches MS.
play_to() {
  local i
  for i in $(seq 1 $((${2:-30} * 10))); do
    above "$(state position)" "$1" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# open_clip FILE NAME: opens FILE through the file dialog and grabs (as NAME) once the dialog is
# gone, so that only the view is in the grab.
open_clip() {
  open_by_dialog "$1"
  for _ in $(seq 1 100); do
    [ -z "$(xdotool search --onlyvisible --name "^Browse$" 2>/dev/null)" ] && break
    sleep 0.1
  done
  grab_start "$2"
  for _ in $(seq 1 100); do
    grep -q "no video plug-in" "$work/app.log" && { echo "SKIP: this build has no video plug-in"; exit 77; }
    [ "$(state playState)" = playing ] && break
    sleep 0.1
  done
  wait_state playState playing 30 || fail "$1 does not play"
}

clip "$work/sync.mp4" 17
clip "$work/late.mp4" 13 0.25

start_app
wait_state page start 20 || fail "no start page"

# 1. In step, with a pause and a seek: play to 4.5 s, pause 2 s, resume, seek just before the beep at 7 s
#    (to ~11.8 s: a stale beep would have no flash), play to the flash at 16 s.
open_clip "$work/sync.mp4" sync
pactl list short sink-inputs | grep -q . || fail "the program plays no sound into the sink"
sink_latency
play_to 4500 30 || fail "the movie did not reach 4.5 s ($(state position))"
xdotool key --window "$wid" space
wait_state playState paused 10 || fail "Space did not pause"
# The sink plays out what it holds; the picture has stopped with the position.
sleep 0.3
quiet_from=$(now)
p1=$(state position)
sleep 2
p2=$(state position)
quiet_to=$(now)
[ "$p1" = "$p2" ] || fail "the position moves while paused ($p1 -> $p2)"
ok "Space pauses at $p1 ms"
xdotool key --window "$wid" space
wait_state playState playing 10 || fail "Space did not resume"
play_to 6750 20 || fail "no progress after resuming ($(state position))"
before=$(state position)
seek_at=$(now)
xdotool key --window "$wid" Right
for _ in $(seq 1 100); do above "$(state position)" $((${before%.*} + 3500)) && break; sleep 0.1; done
after=$(state position)
above "$after" $((${before%.*} + 3500)) || fail "Right did not seek ($before -> $after ms)"
above $((${before%.*} + 6500)) "$after" || fail "Right jumped too far ($before -> $after ms)"
ok "Right seeks ($before -> $after ms)"
play_to 15600 30 || fail "the movie did not play on after the seek ($(state position))"
sleep 0.8
grab_stop
python3 "$here/av_sync_analyze.py" "$work/sync.video" "$work/sync.audio" --min-pairs 8 --audio-latency-ms "$latency_ms" \
  --quiet-from "$quiet_from" --quiet-to "$quiet_to" | tee "$work/sync.result"
rc=${PIPESTATUS[0]}
[ "$rc" = 0 ] || fail "picture and sound are apart (see above)"
# After the seek: flashes of 12..16 s with their beeps (a busy renderer may drop one).
after_seek=$(python3 "$here/av_sync_analyze.py" "$work/sync.video" "$work/sync.audio" --min-pairs 0 --audio-latency-ms "$latency_ms" \
  --after "$seek_at" | tee "$work/seek.result" | sed -n 's/^pairs //p')
[ "${PIPESTATUS[0]}" = 0 ] || { cat "$work/seek.result"; fail "picture and sound apart after the seek"; }
[ "${after_seek:-0}" -ge 3 ] || fail "only ${after_seek:-0} flash/beep pairs after the seek"
ok "flash and beep in step, $(sed -n 's/^median offset //p' "$work/sync.result"), $after_seek pairs after the seek"

# 2. The detector sees sound 250 ms late.
open_clip "$work/late.mp4" late
play_to 11500 30 || fail "the late clip did not reach 11.5 s ($(state position))"
sleep 0.5
grab_stop
python3 "$here/av_sync_analyze.py" "$work/late.video" "$work/late.audio" --min-pairs 6 --audio-latency-ms "$latency_ms" | tee "$work/late.result"
rc=${PIPESTATUS[0]}
[ "$rc" = 1 ] || fail "sound 250 ms late was not reported as apart (exit $rc)"
median() { sed -n 's/^median offset \(-\?[0-9]*\) ms.*/\1/p' "$1"; }
late=$(median "$work/late.result"); base=$(median "$work/sync.result")
shift_ms=$(( ${late:-0} - ${base:-0} ))
[ -n "$late" ] && above "$shift_ms" 170 && above 330 "$shift_ms" || fail "sound 250 ms late measured ${shift_ms} ms later than in step"
ok "sound 250 ms late is measured ${shift_ms} ms later (median ${late} ms) and fails the check"

stop_app
echo PASS
