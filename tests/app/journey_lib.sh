# Shared by the journey scripts (sourced): a private work folder, the window manager, the
# program's test hooks, and helpers to start, watch, drive and stop the program.
# Expects $app (the program) and runs under the display the caller set up.
work=$(mktemp -d /tmp/halvion-journey.XXXXXX)
pid=""
wm=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; fi
  if [ -n "${HALVION_KEEP_JOURNEY:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- state"; cat "$work/state.json" 2>/dev/null; echo
  echo "--- application output"; tail -n 40 "$work/app.log" 2>/dev/null
  # A program that is still running when a journey fails may be stuck: show where.
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && command -v gdb >/dev/null; then
    echo "--- threads of the running program"
    timeout 60 gdb -p "$pid" -batch -nx -ex "thread apply all bt 25" 2>/dev/null | grep -E "^(Thread|#)" | head -n 300
  elif [ -n "$pid" ]; then
    wait "$pid" 2>/dev/null; echo "--- the program has ended (status $?)"
  fi
  exit 1
}
ok() { echo "ok: $*"; }

# A key held past the repeat delay while the machine is busy would reach the program twice
# (say Return on the export dialog: start, then cancel); the journeys type each key once.
xset r off 2>/dev/null || true

# The window manager gives the window its frame, focus and full screen.
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || fail "the window manager did not start"

export HOME=$work/home HALVION_DATA_DIR=$work/data HALVION_TEST_STATE=$work/state.json
export LIBGL_ALWAYS_SOFTWARE=1 HALVION_AUDIO_SINK=${HALVION_AUDIO_SINK:-null}
mkdir -p "$HOME"

# state KEY: one top-level value of the state file (strings without their quotes).
state() {
  sed -n "s/.*\"$1\":\(\"[^\"]*\"\|\[[^]]*\]\|[^,}]*\).*/\1/p" "$work/state.json" 2>/dev/null | tr -d '"'
}
# control NAME: "x y" of a bar control's centre in window coordinates.
control() {
  sed -n "s/.*\"$1\":\[\([0-9]*\),\([0-9]*\)\].*/\1 \2/p" "$work/state.json"
}
# wait_state KEY VALUE [SECONDS]
# wait_playing [SECONDS]: until the movie plays (default 20 s); skips (exit 77) when this build
# has no video plug-in.
wait_playing() {
  for _ in $(seq 1 100); do
    grep -q "no video plug-in" "$work/app.log" && { echo "SKIP: this build has no video plug-in"; stop_app; exit 77; }
    [ "$(state playState)" = playing ] && return 0
    sleep 0.1
  done
  wait_state playState playing "${1:-20}" || fail "the movie does not play"
}

wait_state() {
  local key=$1 want=$2 secs=${3:-20} i
  for i in $(seq 1 $((secs * 10))); do
    [ "$(state "$key")" = "$want" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
mean() { identify -format "%[fx:mean]" "$1"; }
differ() {
  local n total
  n=$(compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 || true)
  total=$(identify -format "%[fx:w*h]" "$1")
  awk -v n="${n%% *}" -v t="$total" 'BEGIN { printf "%.4f", n / t }'
}
shoot() { import -window "$wid" "$work/$1.png"; }
# The view without the bottom bar and the menu bar: the middle of the window.
shoot_view() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window "$wid" -crop "$((WIDTH / 2))x$((HEIGHT / 3))+$((WIDTH / 4))+$((HEIGHT / 3))" +repage "$work/$1.png"
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

start_app() {
  "$app" "$@" >"$work/app.log" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 1 150); do
    wid=$(xdotool search --onlyvisible --name "HalvionPlayer|^$|/" 2>/dev/null | while read -r w; do
      [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$pid" ] && echo "$w"; done | head -n1)
    [ -n "$wid" ] && [ -f "$work/state.json" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the application exited"
    sleep 0.2
  done
  [ -n "$wid" ] || fail "no window"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
}
stop_app() {
  kill -TERM "$pid"
  local i
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 30 s after SIGTERM"
  wait "$pid"; local rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
  grep -q "Close : save file list,quit App." "$work/app.log" || fail "the window did not close normally"
  ok "SIGTERM closes the window, exit code 0"
}
# Opens a file through File > Open file (Ctrl+O) and the file dialog.
open_by_dialog() {
  xdotool key --window "$wid" ctrl+o
  local dlg=""
  for _ in $(seq 1 100); do
    dlg=$(xdotool search --onlyvisible --name "^Browse$" 2>/dev/null | head -n1)
    [ -n "$dlg" ] && break
    sleep 0.1
  done
  [ -n "$dlg" ] || fail "Ctrl+O showed no file dialog"
  xdotool windowactivate --sync "$dlg" 2>/dev/null
  xdotool type --delay 5 "$1"
  xdotool key Return
}
# button NAME: "x y" of a dialog button's centre in its window, while it is shown.
button() {
  sed -n "s/.*\"buttons\":{[^}]*\"$1\":\[\([0-9-]*\),\([0-9-]*\)\].*/\1 \2/p" "$work/state.json" 2>/dev/null
}
# wait_button NAME [SECONDS] [NOT_AT]: prints where the button is once it is shown (somewhere
# other than NOT_AT, for a dialog that changes its layout).
wait_button() {
  local xy
  for _ in $(seq 1 $((${2:-15} * 10))); do
    xy=$(button "$1")
    [ -n "$xy" ] && [ "$xy" != "${3:-}" ] && { echo "$xy"; return 0; }
    sleep 0.1
  done
  return 1
}
# click_at WINDOW "x y"
click_at() { xdotool mousemove --window "$1" ${2% *} ${2#* } click 1; }
click_control() {
  local xy
  xy=$(control "$1")
  [ -n "$xy" ] || fail "no control $1 in the state"
  xdotool mousemove --window "$wid" ${xy% *} ${xy#* } click 1
}

