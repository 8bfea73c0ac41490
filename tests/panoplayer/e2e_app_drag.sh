#!/usr/bin/env bash
# End to end: the application opens a generated panorama, a drag with the real pointer turns
# the view, releasing the button stops it, and the wheel zooms.
# Usage: e2e_app_drag.sh <halvionplayer binary>
set -euo pipefail
app=$1
# The real pointer is global to a display: run on a private one so that tests running
# beside this one cannot move or click it.
if [ -z "${HALVION_E2E_PRIVATE_DISPLAY:-}" ]; then
  export HALVION_E2E_PRIVATE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

work=$(mktemp -d /tmp/halvion-e2e.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"

fail() {
  echo "FAIL: $*"
  echo "--- application output"; cat "$work/app.log" || true
  exit 1
}

# Mean brightness 0..1 and the share of pixels two shots differ in (beyond 10 % per channel).
mean() { identify -format "%[fx:mean]" "$1"; }
differ() {
  local n total
  n=$(compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 || true)
  total=$(identify -format "%[fx:w*h]" "$1")
  awk -v n="${n%% *}" -v t="$total" 'BEGIN { printf "%.4f", n / t }'
}
shoot() { import -window "$wid" "$1"; }
# Shoots into $1 once two shots in a row agree: the view has come to rest.
shoot_at_rest() {
  local i
  shoot "$1"
  for i in $(seq 1 50); do
    shoot "$work/rest.png"
    if [ "$(differ "$1" "$work/rest.png")" = "0.0000" ]; then return 0; fi
    cp "$work/rest.png" "$1"
  done
  fail "the view never came to rest"
}

# A panorama with detail everywhere, so any turn of the view changes most pixels.
ffmpeg -v error -y -f lavfi \
  -i "nullsrc=size=2048x1024,format=rgb24,geq=r='128+120*sin(X/9)':g='128+120*cos(Y/7)':b='128+120*sin((X+Y)/11)'" \
  -frames:v 1 -q:v 3 "$work/pano.jpg"

"$app" "$work/pano.jpg" > "$work/app.log" 2>&1 &
pid=$!

# The application's main window: its largest visible window.
main_window() {
  local w best="" area=0
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null || echo WIDTH=0 HEIGHT=0)"
    if [ $((WIDTH * HEIGHT)) -gt "$area" ]; then area=$((WIDTH * HEIGHT)); best=$w; fi
  done
  [ "$area" -ge $((400 * 300)) ] && echo "$best"
}
wid=""
for _ in $(seq 1 100); do
  wid=$(main_window || true)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the application exited"
  sleep 0.2
done
[ -n "$wid" ] || fail "the application showed no window"

# Wait until the picture is on screen (the surface starts black).
shown=0
for _ in $(seq 1 100); do
  shoot "$work/before.png"
  if awk -v m="$(mean "$work/before.png")" 'BEGIN { exit !(m > 0.1) }'; then shown=1; break; fi
  sleep 0.2
done
[ "$shown" = 1 ] || fail "the panorama never appeared (mean $(mean "$work/before.png"))"
shoot_at_rest "$work/before.png"

eval "$(xdotool getwindowgeometry --shell "$wid")"
cx=$((WIDTH / 2)); cy=$((HEIGHT / 2))
xdotool mousemove --window "$wid" "$cx" "$cy" mousedown 1
xdotool mousemove --window "$wid" $((cx + 120)) $((cy + 30))
sleep 1.0
xdotool mouseup 1
shoot_at_rest "$work/after.png"
# Observed for a second: nothing may move once the button is up.
sleep 1.0
shoot "$work/later.png"

moved=$(differ "$work/before.png" "$work/after.png")
still=$(differ "$work/after.png" "$work/later.png")
echo "pixels changed by the drag: $moved; after release: $still"
awk -v d="$moved" 'BEGIN { exit !(d > 0.5) }' || fail "the drag did not turn the view ($moved)"
awk -v d="$still" 'BEGIN { exit !(d < 0.01) }' || fail "the view kept moving after the button was released ($still)"
# Two wheel notches forward zoom in.
xdotool mousemove --window "$wid" "$cx" "$cy" click 4 click 4
# A loaded machine may take a few repaints to show it.
zoomed=0
for _ in $(seq 1 15); do
  sleep 0.2
  shoot "$work/zoomed.png"
  zoomed=$(differ "$work/later.png" "$work/zoomed.png")
  awk -v d="$zoomed" 'BEGIN { exit !(d > 0.5) }' && break
done
echo "pixels changed by the wheel: $zoomed"
awk -v d="$zoomed" 'BEGIN { exit !(d > 0.5) }' || fail "the wheel did not zoom ($zoomed)"
kill -0 "$pid" 2>/dev/null || fail "the application died"
echo "PASS"
