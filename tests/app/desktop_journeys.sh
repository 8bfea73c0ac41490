#!/usr/bin/env bash
# Journeys of the player with the desktop around it, each on a private X display and a
# private session bus.
# Usage: desktop_journeys.sh <halvionplayer> <journey>
#   mpris        the player on the bus: status, metadata, PlayPause toggles the player's
#                state, Seek, Volume, PropertiesChanged, Quit closes the window
#   state        volume, window, recent and where a long movie was left survive a restart; Home
#                starts over; a damaged session file is kept aside and the program starts
#   keys         m, the wheel on the bar, f/F11, ]/[ (speed measured), a seek's message, l and
#                End, Ctrl+W
#   screensaver  a fake org.freedesktop.ScreenSaver: a picture inhibits nothing, a playing
#                movie inhibits, pausing releases the same cookie, resuming inhibits again
set -uo pipefail
app=${1:?usage: desktop_journeys.sh halvionplayer journey}
journey=${2:?journey}
needs="xdotool xvfb-run openbox dbus-run-session dbus-send dbus-monitor python3 ffmpeg ffprobe"
# shellcheck source=journey_display.sh
source "$(dirname "$0")/journey_display.sh" "$@"
if [ -z "${HALVION_E2E_PRIVATE_BUS:-}" ]; then
  export HALVION_E2E_PRIVATE_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi

# shellcheck source=journey_lib.sh
source "$(dirname "$0")/journey_lib.sh"
helpers=()
trap 'for h in "${helpers[@]}"; do kill "$h" 2>/dev/null; done; cleanup' EXIT

bus=org.mpris.MediaPlayer2.halvionplayer
mpris() {  # mpris METHOD [ARGS...] on the Player interface
  local m=$1; shift
  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$m" "$@"
}
prop() {  # prop INTERFACE NAME: the reply to Properties.Get
  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Get "string:$1" "string:$2" 2>&1
}
status() { prop org.mpris.MediaPlayer2.Player PlaybackStatus | sed -n 's/.*variant *string "\(.*\)"/\1/p'; }
wait_status() {
  for _ in $(seq 1 100); do [ "$(status)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
wait_line() {  # wait_line FILE PATTERN [SECONDS]
  for _ in $(seq 1 $((${3:-20} * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# movie SECONDS: a test picture with a tone, light enough to play in software.
movie() {
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x160:rate=10" -f lavfi -i "sine=frequency=440" \
    -t "$1" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
}

case "$journey" in
mpris)
  # Long enough that a slow machine's steps never reach the end (and its replay).
  movie 90
  start_app "$work/clip.mp4"
  wait_playing
  wait_status Playing || fail "PlaybackStatus is '$(status)' while the movie plays"
  ok "on the bus as $bus, Playing"

  meta=$(prop org.mpris.MediaPlayer2.Player Metadata)
  echo "$meta" | grep -A1 '"xesam:title"' | grep -q '"clip.mp4"' || fail "no title in $meta"
  echo "$meta" | grep -A1 '"xesam:url"' | grep -q "\"file://$work/clip.mp4\"" || fail "no URL in $meta"
  echo "$meta" | grep -A1 '"mpris:trackid"' | grep -q 'object path "/' || fail "no track id in $meta"
  len=$(echo "$meta" | grep -A1 '"mpris:length"' | sed -n 's/.*int64 \([0-9]*\).*/\1/p')
  probe=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/clip.mp4")
  awk -v l="${len:-0}" -v p="$probe" 'BEGIN { d = l / 1e6 - p; exit !(d < 0.2 && d > -0.2) }' \
    || fail "length ${len:-none} us, ffprobe says $probe s"
  ok "metadata: title, file URL, track id, length $len us (ffprobe $probe s)"

  dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
    >"$work/signals.txt" 2>&1 &
  helpers+=($!)
  wait_line "$work/signals.txt" "NameAcquired\|member=NameAcquired\|signal" 5 || true
  mpris PlayPause >/dev/null || fail "PlayPause failed"
  wait_state playState paused 10 || fail "PlayPause over the bus did not pause (playState $(state playState))"
  wait_status Paused || fail "PlaybackStatus '$(status)' after PlayPause"
  wait_line "$work/signals.txt" '"Paused"' 10 || fail "no PropertiesChanged with Paused"
  mpris PlayPause >/dev/null || fail "PlayPause failed"
  wait_state playState playing 10 || fail "PlayPause over the bus did not resume"
  ok "PlayPause pauses and resumes; PropertiesChanged announces it"

  before=$(state position)
  mpris Seek int64:5000000 >/dev/null || fail "Seek failed"
  for _ in $(seq 1 50); do above "$(state position)" $((${before%.*} + 3000)) && break; sleep 0.1; done
  above "$(state position)" $((${before%.*} + 3000)) || fail "Seek +5 s: $before -> $(state position)"
  ok "Seek +5 s ($before -> $(state position) ms)"

  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Set \
    string:org.mpris.MediaPlayer2.Player string:Volume variant:double:0.3 >/dev/null || fail "setting Volume failed"
  wait_state volume 30 10 || fail "Volume 0.3 gave volume $(state volume)"
  prop org.mpris.MediaPlayer2.Player Volume | grep -q 'double 0.3' || fail "Volume reads $(prop org.mpris.MediaPlayer2.Player Volume)"
  ok "Volume 0.3 sets the player's volume to 30"

  prop org.mpris.MediaPlayer2.Player MinimumRate | grep -q 'double 0.5' || fail "MinimumRate reads $(prop org.mpris.MediaPlayer2.Player MinimumRate)"
  prop org.mpris.MediaPlayer2.Player MaximumRate | grep -q 'double 2$' || fail "MaximumRate reads $(prop org.mpris.MediaPlayer2.Player MaximumRate)"
  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Set \
    string:org.mpris.MediaPlayer2.Player string:Rate variant:double:1.4 >/dev/null || fail "setting Rate failed"
  for _ in $(seq 1 50); do prop org.mpris.MediaPlayer2.Player Rate | grep -q 'double 1.5$' && break; sleep 0.1; done
  prop org.mpris.MediaPlayer2.Player Rate | grep -q 'double 1.5$' || fail "Rate 1.4 reads $(prop org.mpris.MediaPlayer2.Player Rate), not the step 1.5"
  wait_line "$work/signals.txt" '"Rate"' 10 || fail "no PropertiesChanged with Rate"
  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Set \
    string:org.mpris.MediaPlayer2.Player string:Rate variant:double:1 >/dev/null || fail "setting Rate 1 failed"
  ok "Rate: the speed steps 0.5 to 2; 1.4 takes the step 1.5 and is announced"

  mpris Stop >/dev/null
  wait_status Stopped || fail "PlaybackStatus '$(status)' after Stop"
  mpris Play >/dev/null
  wait_state playState playing 10 || fail "Play after Stop did not play"
  for _ in $(seq 1 50); do above 5000 "$(state position)" && break; sleep 0.1; done
  above 5000 "$(state position)" || fail "Play after Stop did not start from the beginning ($(state position) ms)"
  ok "Stop, then Play from the beginning"

  cp "$work/clip.mp4" "$work/clip2.mp4"
  mpris OpenUri string:"file://$work/clip2.mp4" >/dev/null || fail "OpenUri failed"
  # wait_url NAME: the bus names $work/NAME as the open medium.
  wait_url() {
    for _ in $(seq 1 200); do
      prop org.mpris.MediaPlayer2.Player Metadata | grep -qF "\"file://$work/$1\"" && return 0
      sleep 0.1
    done
    return 1
  }
  wait_url clip2.mp4 || fail "OpenUri did not open clip2.mp4 (title $(state title))"
  for _ in $(seq 1 50); do prop org.mpris.MediaPlayer2.Player CanGoPrevious | grep -q 'boolean true' && break; sleep 0.1; done
  prop org.mpris.MediaPlayer2.Player CanGoPrevious | grep -q 'boolean true' || fail "CanGoPrevious is false with two entries"
  prop org.mpris.MediaPlayer2.Player CanGoNext | grep -q 'boolean false' || fail "CanGoNext is true on the last entry"
  mpris Previous >/dev/null || fail "Previous failed"
  wait_url clip.mp4 || fail "Previous did not open clip.mp4 (title $(state title))"
  wait_playing
  mpris Next >/dev/null || fail "Next failed"
  wait_url clip2.mp4 || fail "Next did not open clip2.mp4 (title $(state title))"
  ok "Next and Previous walk the play list"

  dbus-send --session --print-reply --dest=$bus /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit >/dev/null
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 30 s after Quit"
  wait "$pid"; rc=$?; pid=""
  [ "$rc" = 0 ] || fail "exit code $rc after Quit"
  grep -q "Close : save file list,quit App." "$work/app.log" || fail "Quit did not close the window normally"
  ok "Quit closes the window"
  ;;
screensaver)
  movie 20
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1024x512" -frames:v 1 "$work/pano.jpg"
  # The system's Python, which has the Debian packages python3-dbus and python3-gi.
  py=/usr/bin/python3
  "$py" -c "import dbus, gi" 2>/dev/null || { echo "SKIP: needs python3-dbus and python3-gi"; exit 77; }
  "$py" "$(dirname "$0")/fake_screensaver.py" "$work/inhibit.txt" 2>"$work/fake.log" &
  helpers+=($!)
  wait_line "$work/inhibit.txt" '^ready' 10 || fail "the fake screen saver did not start: $(cat "$work/fake.log")"

  start_app "$work/pano.jpg"
  wait_state loaded true 30 || fail "the picture did not load"
  # The window's state settles before the check: a picture shows, nothing plays.
  wait_state playState still 5 || fail "picture state $(state playState)"
  grep -q '^inhibit' "$work/inhibit.txt" && fail "a picture inhibited the screen saver"
  ok "a picture leaves the screen saver alone"

  open_by_dialog "$work/clip.mp4"
  wait_playing
  wait_line "$work/inhibit.txt" '^inhibit 42 HalvionPlayer' 10 || fail "no inhibit while playing: $(cat "$work/inhibit.txt")"
  ok "a playing movie inhibits ($(grep '^inhibit' "$work/inhibit.txt"))"
  xdotool key --window "$wid" space
  wait_state playState paused 10 || fail "Space did not pause"
  wait_line "$work/inhibit.txt" '^uninhibit 42$' 10 || fail "pausing did not release: $(cat "$work/inhibit.txt")"
  ok "pausing releases cookie 42"
  xdotool key --window "$wid" space
  wait_state playState playing 10 || fail "Space did not resume"
  wait_line "$work/inhibit.txt" '^inhibit 43' 10 || fail "resuming did not inhibit again: $(cat "$work/inhibit.txt")"
  ok "resuming inhibits again"
  stop_app
  ;;
state)
  # Long enough to resume (three minutes or more), light enough to play in software.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x160:rate=5" -f lavfi -i "sine=frequency=440" \
    -t 200 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/long.mp4"
  start_app "$work/long.mp4"
  wait_playing
  xdotool key --window "$wid" Down Down
  wait_state volume 40 10 || fail "Down Down: volume $(state volume)"
  # Four seeks of 5 s, each waited for before the next.
  for _ in 1 2 3 4; do
    p=$(state position)
    xdotool key --window "$wid" Right
    for _ in $(seq 1 100); do above "$(state position)" $((${p%.*} + 3000)) && break; sleep 0.1; done
  done
  above "$(state position)" 9000 || fail "Right x4 reached only $(state position) ms"
  xdotool windowsize --sync "$wid" 1180 700
  xdotool windowmove --sync "$wid" 37 51
  geometry() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p;s/.*Geometry: //p' | tr '\n' ' '; }
  for _ in $(seq 1 50); do case "$(geometry)" in *1180x700*) break ;; esac; sleep 0.1; done
  before=$(geometry)
  left=$(state position)
  stop_app
  /usr/bin/python3 - "$HALVION_DATA_DIR/Session.json" "$work/long.mp4" <<'PY' || fail "session file: $(cat "$HALVION_DATA_DIR/Session.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["volume"] == 40, s["volume"]
assert s["recent"][0] == sys.argv[2], s["recent"]
assert any(r["path"] == sys.argv[2] and r["position"] >= 9000 for r in s["resume"]), s["resume"]
PY
  ok "first run: volume 40, left at $left ms, window $before"

  start_app "$work/long.mp4"
  wait_playing
  for _ in $(seq 1 150); do above "$(state position)" $((${left%.*} - 2000)) && break; sleep 0.1; done
  above "$(state position)" $((${left%.*} - 2000)) || fail "not resumed: $(state position) ms, left at $left"
  grep -q "OSD: Resumed at 00:[0-9][0-9] — Home to start over" "$work/app.log" || fail "no resume message"
  [ "$(state volume)" = 40 ] || fail "volume $(state volume) after restart"
  # The window manager places the new window first; the restored place follows.
  for _ in $(seq 1 50); do [ "$(geometry)" = "$before" ] && break; sleep 0.1; done
  [ "$(geometry)" = "$before" ] || fail "window $(geometry), was $before"
  ok "second run: resumed at $(state position) ms with a message, volume 40, window $(geometry)"
  xdotool key --window "$wid" Home
  for _ in $(seq 1 100); do above 5000 "$(state position)" && break; sleep 0.1; done
  above 5000 "$(state position)" || fail "Home did not start over ($(state position) ms)"
  ok "Home starts over"
  stop_app

  printf '{"volume": 40, "recent": ["/cut' >"$HALVION_DATA_DIR/Session.json"
  start_app
  wait_state page start 10 || fail "no start page with a damaged session file"
  aside=$(ls "$HALVION_DATA_DIR"/Session.json.damaged-* 2>/dev/null | head -n1)
  [ -n "$aside" ] && [ "$(cat "$aside")" = '{"volume": 40, "recent": ["/cut' ] || fail "the damaged file was not kept aside"
  grep -q "Session file .* cannot be read" "$work/app.log" || fail "no log line for the damaged file"
  stop_app
  /usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$HALVION_DATA_DIR/Session.json" \
    || fail "no fresh session file after a damaged one"
  ok "a damaged session file is kept aside, the program starts and writes a fresh one"

  # The command line's view flag wins over the mode remembered for streams.
  printf '{"viewModes": {"stream": 2}}' >"$HALVION_DATA_DIR/Session.json"
  start_app "rtmp://127.0.0.1:9/none" 1
  wait_state viewMode 5 10 || fail "view flag 1 gave view mode $(state viewMode) with fisheye remembered for streams"
  stop_app
  ok "the command line's view flag wins over the remembered stream mode"
  ;;
keys)
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x160:rate=10" -f lavfi -i "sine=frequency=440" \
    -t 30 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
  start_app "$work/clip.mp4"
  wait_playing
  xdotool key --window "$wid" m
  wait_state muted true 5 || fail "m did not mute"
  xdotool key --window "$wid" m
  wait_state muted false 5 || fail "m did not unmute"
  [ "$(state volume)" = 50 ] || fail "unmuted to $(state volume)"
  wait_line "$work/app.log" "OSD: Muted" 5 || fail "no message for mute"
  ok "m mutes and unmutes"
  xy=$(control PlayButton)
  xdotool mousemove --window "$wid" ${xy% *} ${xy#* } click 4
  wait_state volume 55 5 || fail "the wheel over the bar gave volume $(state volume)"
  wait_line "$work/app.log" "OSD: Volume 55%" 5 || fail "no message for the volume"
  ok "the wheel over the bar raises the volume, with a message"
  xdotool key --window "$wid" f
  wait_state fullScreen true 5 || fail "f did not go full screen"
  xdotool key --window "$wid" F11
  wait_state fullScreen false 5 || fail "F11 did not leave full screen"
  ok "f and F11 toggle full screen"

  xdotool key --window "$wid" bracketright bracketright bracketright bracketright
  wait_line "$work/app.log" "OSD: Speed 2×" 5 || fail "] x4 did not reach speed 2"
  # Measured over a few seconds of wall time: the position runs about twice as fast.
  p1=$(state position); t1=$(date +%s%N)
  for _ in $(seq 1 40); do above "$(state position)" $((${p1%.*} + 6000)) && break; sleep 0.1; done
  p2=$(state position); t2=$(date +%s%N)
  speed=$(awk -v a="$p1" -v b="$p2" -v s="$t1" -v e="$t2" 'BEGIN { printf "%.2f", (b - a) / ((e - s) / 1e6) }')
  above "$speed" 1.5 || fail "at speed 2 the position advanced at $speed x"
  xdotool key --window "$wid" bracketleft bracketleft bracketleft bracketleft
  wait_line "$work/app.log" "OSD: Speed 1×" 5 || fail "[ x4 did not return to speed 1"
  ok "] and [ change the speed (measured $speed x at 2)"

  xdotool key --window "$wid" Left
  wait_line "$work/app.log" "OSD: 00:[0-9][0-9] / 00:30" 5 || fail "no message for a seek"
  ok "a seek shows where it went"

  xdotool key --window "$wid" l
  wait_state loop false 5 || fail "l did not turn the loop off"
  xdotool key --window "$wid" End
  wait_state playState finished 15 || fail "End with the loop off: $(state playState)"
  above 1000 "$(state position)" || fail "position $(state position) at the end"
  ok "End goes to the end; with the loop off the movie stays there"

  xdotool key --window "$wid" ctrl+w
  wait_state page start 5 || fail "Ctrl+W did not close the medium"
  ok "Ctrl+W closes the medium"
  stop_app
  ;;
*) echo "unknown journey $journey"; exit 2 ;;
esac
echo "PASS $journey"
