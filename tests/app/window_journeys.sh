#!/usr/bin/env bash
# User journeys with the built program under a private X display and a window manager,
# driven by xdotool and watched through screenshots and the window's state file.
# Usage: window_journeys.sh <halvionplayer> <journey>
#   picture  start page, File > Open file, drag, wheel, Space, double click full screen and
#            Escape back, projection menu > little planet, SIGTERM
#   movie    a picture, then a movie through File > Open file: it plays, Space pauses and
#            resumes, Right seeks (skips, exit 77, when this build has no video plug-in)
#   stream   a dead rtmp address entered in File > Open URL gives the notice with its cause,
#            OK returns to the start page, the address is kept for its owner only
#   hls      a fixed HLS playlist over loopback HTTP plays to its end and replays from the
#            start without a seek error; Space pauses it
#   seek     a movie with x264's default key-frame interval: Right while playing and while
#            paused, and a click on the slider, land where asked and never go backwards
#   flat     a phone clip (no camera, not 2:1, turned by its display matrix) shows flat and
#            upright, as recorded, as ffmpeg turns it
#   live     a server that takes one connection (ffmpeg -listen 1) plays, and the end of its
#            short stream says so (not "Play failed!")
#   layouts  one panorama laid out as a top-bottom stereo movie, a VR180 side-by-side movie, a
#            cube map, an equi-angular cube map and a top-bottom stereo photo, each marked
#            only in the file: every one opens looking as the plain panorama does
set -uo pipefail
app=${1:?usage: window_journeys.sh halvionplayer journey}
journey=${2:?journey}
needs="xdotool xvfb-run openbox import compare identify python3 ffmpeg"
# shellcheck source=journey_display.sh
source "$(dirname "$0")/journey_display.sh" "$@"

# shellcheck source=journey_lib.sh
source "$(dirname "$0")/journey_lib.sh"

case "$journey" in
picture)
  ffmpeg -v error -y -f lavfi \
    -i "nullsrc=size=2048x1024,format=rgb24,geq=r='128+120*sin(X/9)':g='128+120*cos(Y/7)':b='128+120*sin((X+Y)/11)'" \
    -frames:v 1 -q:v 3 "$work/pano.jpg"
  start_app
  wait_state page start 10 || fail "no start page"
  shoot start
  grep -q "Please drag file" "$work/app.log" && true
  ok "start page without arguments"

  open_by_dialog "$work/pano.jpg"
  wait_state loaded true 30 || fail "the picture did not load"
  [ "$(state mediaKind)" = picture ] || fail "kind $(state mediaKind)"
  shown=0
  for _ in $(seq 1 50); do
    shoot_view before
    if above "$(mean "$work/before.png")" 0.1; then shown=1; break; fi
    sleep 0.2
  done
  [ "$shown" = 1 ] || fail "the picture never appeared"
  ok "File > Open file shows the picture"

  # Drag turns the view; release stops it.
  yaw0=$(state yaw)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  cx=$((WIDTH / 2)); cy=$((HEIGHT / 2))
  xdotool mousemove --window "$wid" "$cx" "$cy" mousedown 1
  xdotool mousemove --window "$wid" $((cx + 150)) $((cy + 20))
  for _ in $(seq 1 50); do [ "$(state yaw)" != "$yaw0" ] && break; sleep 0.1; done
  xdotool mouseup 1
  [ "$(state yaw)" != "$yaw0" ] || fail "the drag did not turn the view (yaw $yaw0)"
  sleep 0.5
  shoot_view after_drag
  above "$(differ "$work/before.png" "$work/after_drag.png")" 0.3 || fail "the drag changed few pixels"
  ok "drag turns the view (yaw $yaw0 -> $(state yaw))"

  fov0=$(state fov)
  xdotool mousemove --window "$wid" "$cx" "$cy" click 4 click 4
  for _ in $(seq 1 50); do [ "$(state fov)" != "$fov0" ] && break; sleep 0.1; done
  above "$fov0" "$(state fov)" || fail "the wheel did not zoom in (fov $fov0 -> $(state fov))"
  ok "wheel zooms (fov $fov0 -> $(state fov))"

  # Space on a picture: nothing plays or moves.
  sleep 0.5
  shoot_view still1
  xdotool key --window "$wid" space
  sleep 1
  shoot_view still2
  [ "$(state playState)" = still ] || fail "Space changed a picture's play state to $(state playState)"
  above 0.01 "$(differ "$work/still1.png" "$work/still2.png")" || fail "the picture moved after Space"
  ok "Space leaves a picture still"

  # Double click: full screen; Escape: back.
  xdotool mousemove --window "$wid" "$cx" "$cy" click --repeat 2 --delay 80 1
  wait_state fullScreen true 10 || fail "double click did not go full screen"
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ] && break
    sleep 0.1
  done
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ] || fail "full screen window is ${WIDTH}x$HEIGHT"
  shoot fullscreen
  ok "double click goes full screen"
  xdotool key --window "$wid" Escape
  wait_state fullScreen false 10 || fail "Escape did not leave full screen"
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$WIDTH" != 1280 ] && break
    sleep 0.1
  done
  [ "$WIDTH" != 1280 ] || fail "still full screen after Escape"
  ok "Escape leaves full screen"

  # Projection menu > Little planet (the fourth entry).
  sleep 0.5
  shoot_view perspective
  click_control ProjectionButton
  menu=""
  for _ in $(seq 1 50); do
    menu=$(xdotool search --onlyvisible --classname "halvionplayer" 2>/dev/null | while read -r w; do
      [ "$w" != "$wid" ] && eval "$(xdotool getwindowgeometry --shell "$w")" && [ "$HEIGHT" = 220 ] && echo "$w"; done | head -n1)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || fail "the projection menu did not open"
  # Fourth entry.
  xdotool key Down Down Down Down Return
  wait_state viewMode 7 10 || fail "the menu did not switch to little planet (mode $(state viewMode))"
  sleep 2.5
  shoot_view planet
  above "$(differ "$work/perspective.png" "$work/planet.png")" 0.3 || fail "little planet looks like before"
  ok "projection menu > Little planet"

  stop_app
  ;;
movie)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25" -f lavfi -i "sine=frequency=440" \
    -t 20 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x512" -frames:v 1 "$work/pano.jpg"
  # A picture first, then the movie: nothing of the picture's set-up may remain.
  start_app "$work/pano.jpg"
  wait_state loaded true 30 || fail "the picture did not load"
  open_by_dialog "$work/clip.mp4"
  wait_playing 20
  [ "$(state mediaKind)" = movie ] || fail "kind $(state mediaKind)"
  for _ in $(seq 1 100); do above "$(state position)" 500 && break; sleep 0.1; done
  above "$(state position)" 500 || fail "the position does not advance"
  [ "$(state duration)" != 0 ] || fail "no duration"
  ok "movie plays ($(state position) of $(state duration) ms)"
  xdotool key --window "$wid" space
  wait_state playState paused 10 || fail "Space did not pause"
  sleep 0.3
  p1=$(state position); sleep 1; p2=$(state position)
  [ "$p1" = "$p2" ] || fail "the position moves while paused ($p1 -> $p2)"
  ok "Space pauses"
  xdotool key --window "$wid" space
  wait_state playState playing 10 || fail "Space did not resume"
  before=$(state position)
  xdotool key --window "$wid" Right
  for _ in $(seq 1 50); do above "$(state position)" $((${before%.*} + 3000)) && break; sleep 0.1; done
  above "$(state position)" $((${before%.*} + 3000)) || fail "Right did not seek ($before -> $(state position))"
  ok "Right seeks forward"
  stop_app
  ;;
stream)
  start_app
  wait_state page start 10 || fail "no start page"
  # File > Open URL: the File menu is the first entry of the menu bar.
  xdotool mousemove --window "$wid" 22 12 click 1
  sleep 0.5
  xdotool key Down Down Return
  dlg=""
  for _ in $(seq 1 100); do
    dlg=$(xdotool search --onlyvisible --classname "halvionplayer" 2>/dev/null | while read -r w; do
      [ "$w" != "$wid" ] && eval "$(xdotool getwindowgeometry --shell "$w")" && [ "$WIDTH" = 400 ] && [ "$HEIGHT" = 240 ] && echo "$w"; done | head -n1)
    [ -n "$dlg" ] && break
    sleep 0.1
  done
  [ -n "$dlg" ] || fail "File > Open URL showed no dialog"
  ok "File > Open URL"
  xdotool windowactivate --sync "$dlg" 2>/dev/null
  xdotool type --delay 5 "  rtmp://127.0.0.1:1/x "
  xdotool key Return
  t0=$(date +%s)
  wait_state noticeVisible true 30 || fail "no notice within 30 s"
  case "$(state notice)" in
  "Play failed! Cannot read media data from RTMP/FLV/HLS url.\nThe server refused the connection.") ;;
  *) fail "notice: $(state notice)" ;;
  esac
  grep -q "NOTICE: Play failed! Cannot read media data from RTMP/FLV/HLS url." "$work/app.log" || fail "notice not logged"
  grep -q "Cannot play rtmp://127.0.0.1:1/x: " "$work/app.log" || fail "the log names no cause"
  ok "a dead stream gives the notice after $(( $(date +%s) - t0 )) s"
  shoot notice
  xdotool key Return
  wait_state page start 10 || fail "no start page after the notice"
  [ "$(state ready)" = true ] || fail "not ready after the notice"
  ok "OK returns to the start page"
  list=$work/data/url_list.txt
  grep -qx "rtmp://127.0.0.1:1/x" "$list" || fail "address not kept: $(cat "$list")"
  [ "$(stat -c %a "$list")" = 600 ] || fail "url_list.txt has mode $(stat -c %a "$list")"
  ok "the address is kept, for its owner only"
  stop_app
  ;;
hls)
  mkdir -p "$work/www/hls"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x320:rate=25:duration=3 \
    -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -g 25 -c:a aac \
    -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod "$work/www/hls/index.m3u8" || fail "no playlist"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
  http=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/http.log" | head -n1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the HTTP server did not start"
  start_app "http://127.0.0.1:$port/hls/index.m3u8"
  wait_state playState playing 30 || fail "the playlist did not play"
  for _ in $(seq 1 300); do above "$(state position)" 2000 && break; sleep 0.1; done
  above "$(state position)" 2000 || fail "never reached 2 s (position $(state position))"
  ok "a fixed HLS playlist plays"
  # The end replays from the start: the position goes back and it plays on.
  for _ in $(seq 1 300); do above 1500 "$(state position)" && break; sleep 0.1; done
  above 1500 "$(state position)" || fail "no replay after the end (position $(state position))"
  wait_state playState playing 10 || fail "not playing after the replay ($(state playState))"
  [ "$(state noticeVisible)" = false ] || fail "notice: $(state notice)"
  n=$(grep -c "error while seeking" "$work/app.log")
  [ "$n" = 0 ] || fail "$n seek errors in the log"
  ok "its end replays from the start"
  xdotool key --window "$wid" space
  wait_state playState paused 10 || fail "Space did not pause"
  ok "Space pauses"
  stop_app
  kill "$http" 2>/dev/null; wait "$http" 2>/dev/null
  ;;
seek)
  # Key frames ten seconds apart (x264's default interval): a seek that landed on the key
  # frame before its target would go back to 0, 0 and 10 s below.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25" -t 30 -c:v libx264 -pix_fmt yuv420p "$work/gop.mp4"
  start_app "$work/gop.mp4"
  wait_playing 20
  for _ in $(seq 1 100); do above "$(state position)" 1000 && break; sleep 0.1; done
  # lowest_after SECONDS: the lowest position shown over that time (watched, not waited on).
  lowest_after() {
    local low=999999 p end=$(($(date +%s) + $1))
    while [ "$(date +%s)" -le "$end" ]; do
      p=$(state position); p=${p%.*}
      [ -n "$p" ] && [ "$p" -lt "$low" ] && low=$p
      sleep 0.1
    done
    echo "$low"
  }
  before=$(state position); before=${before%.*}
  xdotool key --window "$wid" Right
  # The seek shows first (a busy machine takes a moment over the key), then never goes back.
  for _ in $(seq 1 50); do p=$(state position); [ "${p%.*}" -ge $((before + 4700)) ] && break; sleep 0.1; done
  low=$(lowest_after 2)
  [ "$low" -ge $((before + 4700)) ] || fail "Right at $before ms went to $low ms"
  ok "Right while playing lands forward ($before -> $(state position) ms, never below $low)"

  xdotool key --window "$wid" space
  wait_state playState paused 10 || fail "Space did not pause"
  p1=$(state position); p1=${p1%.*}
  xdotool key --window "$wid" Left
  want=$((p1 - 5000)); [ "$want" -lt 0 ] && want=0
  for _ in $(seq 1 50); do p=$(state position); p=${p%.*}; [ "${p:-0}" -le $((want + 300)) ] && break; sleep 0.1; done
  [ "${p:-0}" -le $((want + 300)) ] && [ "${p:-0}" -ge $((want - 300)) ] || fail "Left while paused at $p1 shows $p, not $want"
  # The picture the engine shows afterwards reports the same place.
  low=$(lowest_after 2)
  p=$(state position); p=${p%.*}
  [ "$low" -ge $((want - 300)) ] && [ "$p" -le $((want + 300)) ] || fail "after Left while paused the time moved to $low..$p ms (asked $want)"
  [ "$(state playState)" = paused ] || fail "a seek while paused started playing"
  ok "Left while paused: the time label follows ($p1 -> $p ms)"

  xdotool key --window "$wid" space
  wait_state playState playing 10 || fail "Space did not resume"
  # The middle of the slider is the middle of the movie.
  half=$(( $(state duration | cut -d. -f1) / 2 ))
  click_control ProgressSlider
  low=$(lowest_after 2)
  [ "$low" -ge $((half - 400)) ] || fail "a click on the middle of the slider went to $low ms (asked about $half)"
  ok "a click on the slider lands where asked ($half -> $(state position) ms)"
  stop_app
  ;;
live)
  command -v ss >/dev/null || { echo "SKIP: needs ss"; exit 77; }
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25" -f lavfi -i "sine=frequency=440" -t 5 \
    -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest -f flv "$work/live.flv"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # One connection only, as many cameras' own servers: a second one is refused.
  ffmpeg -v error -re -i "$work/live.flv" -c copy -f flv -listen 1 "rtmp://127.0.0.1:$port/live/s" \
    >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 100); do ss -ltn 2>/dev/null | grep -q "127.0.0.1:$port " && break; sleep 0.1; done
  ss -ltn | grep -q "127.0.0.1:$port " || fail "the test server does not listen"
  start_app "rtmp://127.0.0.1:$port/live/s"
  wait_state playState playing 30 || { cat "$work/server.log"; fail "the stream of a one-connection server does not play"; }
  [ "$(state mediaKind)" = stream ] || fail "kind $(state mediaKind)"
  [ -z "$(state overlay)" ] || fail "still says $(state overlay) while playing"
  ok "a server that takes one connection plays"
  wait_state noticeVisible true 40 || fail "no notice after the stream ended"
  [ "$(state notice)" = "The stream has ended." ] || fail "the end says: $(state notice)"
  ! grep -q "NOTICE: Play failed" "$work/app.log" || fail "the end was called a failure"
  ok "the end of the stream says it has ended"
  xdotool key Return
  wait_state page start 10 || fail "no start page after the end notice"
  wait "$server" 2>/dev/null
  stop_app
  ;;
flat)
  # Stored landscape, red above blue; the display matrix turns it a quarter.
  ffmpeg -v error -y -f lavfi -i "color=c=red:s=320x90:r=25:d=20" -f lavfi -i "color=c=blue:s=320x90:r=25:d=20" \
    -filter_complex "[0][1]vstack" -c:v libx264 -pix_fmt yuv420p "$work/stored.mp4"
  ffmpeg -v error -y -i "$work/stored.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/phone.mp4"
  # ffmpeg's own upright picture says which colour is left and which right.
  ffmpeg -v error -y -i "$work/phone.mp4" -frames:v 1 "$work/upright.png"
  redder() { identify -format "%[fx:p{$2,$3}.r>p{$2,$3}.b?1:0]" "$1"; }
  eval "$(identify -format 'rw=%w rh=%h' "$work/upright.png")"
  [ "$rh" -gt "$rw" ] || fail "ffmpeg did not turn the clip upright (${rw}x$rh)"
  want="$(redder "$work/upright.png" $((rw / 4)) $((rh / 2)))$(redder "$work/upright.png" $((rw * 3 / 4)) $((rh / 2)))"
  [ "$want" = 10 ] || [ "$want" = 01 ] || fail "the reference has no left and right colours ($want)"
  start_app "$work/phone.mp4"
  wait_state loaded true 30 || fail "the movie did not load"
  wait_state viewMode 5 10 || fail "not shown as recorded (mode $(state viewMode))"
  got=""
  for _ in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    shoot flat
    got="$(redder "$work/flat.png" $((WIDTH / 2 - 40)) $((HEIGHT / 2)))$(redder "$work/flat.png" $((WIDTH / 2 + 40)) $((HEIGHT / 2)))"
    [ "$got" = "$want" ] && break
    sleep 0.2
  done
  [ "$got" = "$want" ] || fail "left/right colours $got on screen, $want upright"
  ok "a phone clip shows flat and upright"
  stop_app
  ;;
layouts)
  halvion=$(dirname "$app")/halvion
  [ -x "$halvion" ] || { echo "SKIP: no halvion beside $app"; exit 77; }
  # The left eye is the panorama; the right eye its negative, so a wrong eye cannot pass.
  ffmpeg -v error -y -f lavfi \
    -i "nullsrc=size=1024x512,format=rgb24,geq=r='128+110*sin(X/23)':g='128+110*cos(Y/17)':b='128+110*sin((X+2*Y)/41)'" \
    -frames:v 1 "$work/left.png"
  ffmpeg -v error -y -i "$work/left.png" -vf negate "$work/right.png"
  # movie IN... -- FILTER OUT: a short still movie from pictures through a filter graph.
  movie() {
    local inputs=()
    while [ "$1" != -- ]; do inputs+=(-loop 1 -t 4 -i "$1"); shift; done
    ffmpeg -v error -y "${inputs[@]}" -filter_complex "$2" -r 5 -c:v libx264 -pix_fmt yuv420p "${@:4}" "$3"
  }
  movie "$work/left.png" -- "[0]null" "$work/mono.mp4"
  movie "$work/left.png" "$work/right.png" -- "[0][1]vstack" "$work/tb_raw.mp4"
  "$halvion" inject --stereo top-bottom "$work/tb_raw.mp4" "$work/tb.mp4" >/dev/null || fail "inject --stereo top-bottom"
  movie "$work/left.png" "$work/right.png" -- "[0]v360=e:hequirect[l];[1]v360=e:hequirect[r];[l][r]hstack" "$work/vr180_raw.mp4"
  "$halvion" inject --stereo left-right --crop 1024x512+256+0 "$work/vr180_raw.mp4" "$work/vr180.mp4" >/dev/null \
    || fail "inject --stereo left-right --crop"
  movie "$work/left.png" -- "[0]v360=e:c3x2" "$work/cube.mkv" -metadata:s:v projection=cubemap
  movie "$work/left.png" -- "[0]v360=e:eac" "$work/eac.mkv" -metadata:s:v projection=eac
  ffmpeg -v error -y -i "$work/left.png" -q:v 2 "$work/mono.jpg"
  ffmpeg -v error -y -i "$work/left.png" -i "$work/right.png" -filter_complex "[0][1]vstack" -q:v 2 "$work/tb.jpg"
  exiftool -q -overwrite_original -XMP-GPano:ProjectionType=equirectangular \
    -XMP-GSpherical:StereoMode=top-bottom "$work/tb.jpg" >/dev/null 2>&1 \
    || exiftool -q -overwrite_original -XMP-GPano:ProjectionType=equirectangular "$work/tb.jpg" >/dev/null 2>&1

  # view NAME FILE: opens FILE, waits for its first picture and shoots the middle of the view.
  view() {
    start_app "$2"
    wait_state loaded true 30 || fail "$2 did not load"
    [ "${2##*.}" = jpg ] || wait_playing
    for _ in $(seq 1 30); do
      shoot_view "$1"
      [ "$(identify -format '%[fx:standard_deviation>0.05?1:0]' "$work/$1.png")" = 1 ] && break
      sleep 0.2
    done
  }
  view ref_movie "$work/mono.mp4"
  stop_app
  view ref_photo "$work/mono.jpg"
  stop_app
  # name file reference expected-layout-text
  while read -r name file ref want; do
    view "$name" "$work/$file"
    layout=$(state layout)
    case "$layout" in *$want*) ;; *) fail "$file: layout '$layout', expected '$want'" ;; esac
    d=$(differ "$work/$name.png" "$work/$ref.png")
    awk -v d="$d" 'BEGIN { exit !(d < 0.05) }' || fail "$file looks unlike the plain panorama ($d of the view differs)"
    shoot "window_$name"
    ok "$file opens as layout '$layout' and looks as the plain panorama ($d differs)"
    if [ "$name" = tb ]; then
      [ "$(state eye)" = left ] || fail "the eye is $(state eye), not left"
      [ "$(state eyeMenuEnabled)" = true ] || fail "View > Eye is not enabled for a stereo movie"
    fi
    stop_app
  done <<EOF2
tb tb.mp4 ref_movie stereo=1
vr180 vr180.mp4 ref_movie left=0.25
cube cube.mkv ref_movie projection=1
eac eac.mkv ref_movie projection=2
tbphoto tb.jpg ref_photo stereo=1
EOF2
  ;;
*) echo "unknown journey $journey"; exit 2 ;;
esac
echo PASS
