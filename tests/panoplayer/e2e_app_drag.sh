#!/usr/bin/env bash
# End to end: the application opens a generated panorama, a drag with the real pointer turns
# the view, releasing the button stops it, and the wheel zooms.
# Usage: e2e_app_drag.sh <halvionplayer binary>
set -uo pipefail
app=$1
# The real pointer is global to a display: run on a private one so that tests running
# beside this one cannot move or click it.
if [ -z "${HALVION_E2E_PRIVATE_DISPLAY:-}" ]; then
  export HALVION_E2E_PRIVATE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

# shellcheck source=../app/journey_lib.sh
source "$(dirname "$0")/../app/journey_lib.sh"

# Shoots NAME once two shots in a row agree: the view has come to rest.
shoot_at_rest() {
  local i
  shoot "$1"
  for i in $(seq 1 50); do
    shoot rest
    if [ "$(differ "$work/$1.png" "$work/rest.png")" = "0.0000" ]; then return 0; fi
    cp "$work/rest.png" "$work/$1.png"
  done
  fail "the view never came to rest"
}

# A panorama with detail everywhere, so any turn of the view changes most pixels.
ffmpeg -v error -y -f lavfi \
  -i "nullsrc=size=2048x1024,format=rgb24,geq=r='128+120*sin(X/9)':g='128+120*cos(Y/7)':b='128+120*sin((X+Y)/11)'" \
  -frames:v 1 -q:v 3 "$work/pano.jpg" || fail "ffmpeg could not make the panorama"

start_app "$work/pano.jpg"

# Wait until the picture is on screen (the surface starts black).
shown=0
for _ in $(seq 1 100); do
  shoot before
  if above "$(mean "$work/before.png")" 0.1; then shown=1; break; fi
  sleep 0.2
done
[ "$shown" = 1 ] || fail "the panorama never appeared (mean $(mean "$work/before.png"))"
shoot_at_rest before

eval "$(xdotool getwindowgeometry --shell "$wid")"
cx=$((WIDTH / 2)); cy=$((HEIGHT / 2))
xdotool mousemove --window "$wid" "$cx" "$cy" mousedown 1
xdotool mousemove --window "$wid" $((cx + 120)) $((cy + 30))
sleep 1.0
xdotool mouseup 1
shoot_at_rest after
# Observed for a second: nothing may move once the button is up.
sleep 1.0
shoot later

moved=$(differ "$work/before.png" "$work/after.png")
still=$(differ "$work/after.png" "$work/later.png")
echo "pixels changed by the drag: $moved; after release: $still"
above "$moved" 0.5 || fail "the drag did not turn the view ($moved)"
above 0.01 "$still" || fail "the view kept moving after the button was released ($still)"
# Two wheel notches forward zoom in.
xdotool mousemove --window "$wid" "$cx" "$cy" click 4 click 4
# A loaded machine may take a few repaints to show it.
zoomed=0
for _ in $(seq 1 15); do
  sleep 0.2
  shoot zoomed
  zoomed=$(differ "$work/later.png" "$work/zoomed.png")
  above "$zoomed" 0.5 && break
done
echo "pixels changed by the wheel: $zoomed"
above "$zoomed" 0.5 || fail "the wheel did not zoom ($zoomed)"
kill -0 "$pid" 2>/dev/null || fail "the application died"
echo "PASS"
