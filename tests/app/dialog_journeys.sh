#!/usr/bin/env bash
# Every dialog of the shell opened as a user opens it, under a window manager: each lies on the
# screen where the program believes it is, shows every text whole, and each of its drop-down
# lists opens under its box; each menu opened on the way hangs from its entry. A screenshot of
# every dialog and open list is kept in the output folder.
# Usage: dialog_journeys.sh <halvionplayer> <output folder>
set -uo pipefail
app=${1:?usage: dialog_journeys.sh halvionplayer output-folder}
out=${2:?output folder}
needs="xdotool xvfb-run openbox import xwininfo python3"
# shellcheck source=journey_display.sh
source "$(dirname "$0")/journey_display.sh" "$@"

# shellcheck source=journey_lib.sh
source "$(dirname "$0")/journey_lib.sh"
sample=$(cd "$(dirname "$0")/../.." && pwd)/assets/sample/sample_twin_fisheye.mp4
rm -rf "$out"
mkdir -p "$out" "$work/data"
# Two addresses in the history, so the address box has a list to open.
printf 'rtmp://example.invalid/live/one\nrtsp://example.invalid/cam/two\n' >"$work/data/url_list.txt"

# js EXPRESSION: a Python expression over the state `s`, printed (nothing when it fails).
js() {
  python3 - "$work/state.json" "$1" <<'EOF' 2>/dev/null
import json, sys
s = json.load(open(sys.argv[1]))
r = eval(sys.argv[2])
if r is None: sys.exit(1)
print(r if not isinstance(r, (list, dict, bool)) else json.dumps(r))
EOF
}
# until SECONDS EXPRESSION: waits for the expression to be true.
until_state() {
  local i
  for i in $(seq 1 $(($1 * 10))); do
    [ "$(js "$2")" = true ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
window_expr() { echo "next((w for w in s.get('windows', []) if w['name'] == '$1'), None)"; }
# The X window of the program's that has this size and is not the main window.
x_window_at() {  # W H -> "id x y"
  local w
  for w in $(xdotool search --onlyvisible --classname "halvionplayer" 2>/dev/null); do
    [ "$w" = "$wid" ] && continue
    eval "$(xwininfo -id "$w" | awk '/Absolute upper-left X/{print "X=" $4} /Absolute upper-left Y/{print "Y=" $4} /Width:/{print "W=" $2} /Height:/{print "H=" $2}')"
    [ "$W" = "$1" ] && [ "$H" = "$2" ] && { echo "$w $X $Y"; return 0; }
  done
  return 1
}
shot_area() {  # NAME X Y W H
  import -window root -crop "$4x$5+$2+$3" +repage "$out/$1.png" || fail "no screenshot of $1"
}
check_popup() {  # KIND OWNER LABEL: the open pop-up lies at its anchor and shows its texts whole
  local p="next((p for p in s.get('popups', []) if p['kind'] == '$1' and p['owner'] == '$2'), None)"
  until_state 10 "$p is not None" || fail "$3: the list of $2 did not open"
  [ "$(js "$p['placed']")" = true ] || fail "$3: the list of $2 opened at $(js "$p['frame']"), away from $(js "$p['anchor']")"
  [ "$(js "$p.get('cut', [])")" = "[]" ] || fail "$3: the list of $2 cuts $(js "$p['cut']")"
  local f
  f=$(js "' '.join(map(str, $p['frame']))")
  # shellcheck disable=SC2086
  shot_area "$shots-$2" $f
  ok "$3: the list of $2 opens at its box, texts whole"
}
open_menu_item() {  # MENU ACTION: through the menu bar, as a user does
  local xy item
  xy=$(js "' '.join(map(str, s['menuBar']['$1']))")
  [ -n "$xy" ] || fail "no menu $1 on the menu bar"
  xdotool mousemove --window "$wid" ${xy% *} ${xy#* } click 1
  local p="next((p for p in s.get('popups', []) if p['kind'] == 'menu' and '$2' in p.get('items', {})), None)"
  until_state 10 "$p is not None" || fail "the menu $1 did not open"
  [ "$(js "$p['placed']")" = true ] || fail "the menu $1 opened at $(js "$p['frame']"), away from its entry $(js "$p['anchor']")"
  item=$(js "' '.join(map(str, $p['items']['$2']))")
  xdotool mousemove ${item% *} ${item#* } click 1
}

# name | how it opens | how it closes
dialogs=(
  "FileInformation|key ctrl+f|key Escape"
  "ExportDialog|key ctrl+e|key Escape"
  "QFileDialog|key ctrl+c|key Escape"
  "OpenUrlDialog|menu FileMenu OpenUrlAction|key Escape"
  "PlaySetDialog|menu SetMenu PlaySetAction|key Escape"
  "DecodeDialog|menu SetMenu DecodeAction|key Escape"
  "LanguageDialog|menu SetMenu LanguageAction|key Escape"
  "About|menu HelpMenu AboutAction|button TypeBarCloseBtn"
  "ShortcutsDialog|menu HelpMenu ShortcutsAction|key Escape"
  "Play_List|toggle|toggle"
)

start_app "$sample"
wait_playing 30
n=0
for row in "${dialogs[@]}"; do
  IFS='|' read -r name opening closing <<<"$row"
  n=$((n + 1))
  shots=$(printf '%02d-%s' "$n" "$name")
  timeout 5 xdotool windowactivate --sync "$wid" 2>/dev/null || true
  case $opening in
    key*) xdotool key --window "$wid" ${opening#key } ;;
    menu*) set -- $opening; open_menu_item "$2" "$3" ;;
    toggle) eval "$(xdotool getwindowgeometry --shell "$wid")"; xdotool mousemove --window "$wid" $((WIDTH - 8)) $((HEIGHT / 2)) click 1 ;;
  esac
  w=$(window_expr "$name")
  until_state 15 "$w is not None" || fail "$name did not open"
  # A dialog that grows when it has read its file settles first.
  last="" frame=""
  for _ in $(seq 1 50); do
    frame=$(js "' '.join(map(str, $w['frame']))")
    [ -n "$frame" ] && [ "$frame" = "$last" ] && break
    last=$frame
    sleep 0.2
  done
  read -r fx fy fw fh <<<"$frame"
  [ "$(js "$w['onScreen']")" = true ] || fail "$name lies off the screen at $frame"
  read -r cx cy cw ch <<<"$(js "' '.join(map(str, $w['client']))")"
  if [ "$name" != Play_List ]; then
    real=$(x_window_at "$cw" "$ch") || fail "$name: no window of ${cw}x$ch on the screen"
    read -r xid rx ry <<<"$real"
    [ "$rx $ry" = "$cx $cy" ] || fail "$name is at $rx,$ry on the screen, the program believes $cx,$cy"
  fi
  cut=$(js "$w['cut']")
  [ "$cut" = "[]" ] || fail "$name cuts $cut"
  shot_area "$shots" "$fx" "$fy" "$fw" "$fh"
  ok "$name at $fx,$fy (${fw}x$fh), on the screen, every text whole"

  for box in $(js "' '.join($w['combos'].keys())"); do
    xy=$(js "' '.join(map(str, $w['combos']['$box']))")
    xdotool mousemove $((cx + ${xy% *})) $((cy + ${xy#* })) click 1
    check_popup combo "$box" "$name"
    xdotool key Escape
    until_state 10 "not [p for p in s.get('popups', []) if p['owner'] == '$box']" || fail "the list of $box did not close"
  done

  case $closing in
    key*) xdotool key ${closing#key } ;;
    button*) xy=$(wait_button "${closing#button }") || fail "no ${closing#button } on $name"
             click_at "$xid" "$xy" ;;
    toggle) xdotool mousemove $((fx - 8)) $((fy + fh / 2)) click 1 ;;  # the toggle on the panel's edge
  esac
  until_state 15 "$w is None" || fail "$name did not close"
done

# The bar's projection menu stands on its button.
timeout 5 xdotool windowactivate --sync "$wid" 2>/dev/null || true
click_control ProjectionButton
p="next((p for p in s.get('popups', []) if p['kind'] == 'menu' and p['owner'] == 'ProjectionMenu'), None)"
until_state 10 "$p is not None" || fail "the projection menu did not open"
[ "$(js "$p['placed']")" = true ] || fail "the projection menu opened at $(js "$p['frame']"), away from its button $(js "$p.get('anchor')")"
shots=11-ProjectionMenu
f=$(js "' '.join(map(str, $p['frame']))")
# shellcheck disable=SC2086
shot_area "$shots" $f
xdotool key Escape
ok "the projection menu opens on its button"

stop_app
echo "screenshots in $out"
