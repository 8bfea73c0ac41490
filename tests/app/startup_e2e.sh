#!/usr/bin/env bash
# Runs the built halvionplayer under the suite's X display with fresh home folders and checks
# start-up: data folder, log, settings, language, the first-start marker, a normal exit on
# SIGTERM, and the fatal message when the data folder cannot be made.
set -uo pipefail
bin=${1:?usage: startup_e2e.sh path/to/halvionplayer [build-dir]}
build_dir=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
sample=$root/assets/sample/sample_pano.jpg

if ! command -v xdotool >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "SKIP: needs xvfb-run and xdotool"
  exit 77
fi
# A private display: keys sent here cannot reach windows of tests running beside this one,
# and a display shared with other tests cannot go away under this one.
if [ -z "${HALVION_E2E_PRIVATE_DISPLAY:-}" ]; then
  export HALVION_E2E_PRIVATE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$@"
fi

work=$(mktemp -d /tmp/halvion-e2e.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
size=""
log=""
rc=""
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; return 1; fi; }

# Waits until the process shows a window; prints its id.
wait_window() {
  local p=$1 i wid
  for i in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible --pid "$p" 2>/dev/null | head -n1)
    if [ -n "$wid" ]; then echo "$wid"; return 0; fi
    kill -0 "$p" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Waits for the process to end (at most 60 s); sets rc.
wait_exit() {
  local p=$1 i
  for i in $(seq 1 300); do
    kill -0 "$p" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$p" 2>/dev/null; then rc=timeout; return 1; fi
  wait "$p"; rc=$?
}

# run NAME LANG ARGS...: starts the player with HOME=$work/NAME, waits for its window, sends SIGTERM.
run() {
  local name=$1 lang=$2; shift 2
  local home=$work/$name
  mkdir -p "$home"
  HOME=$home LANG=$lang LC_ALL= LANGUAGE= "$bin" "$@" >"$work/$name.out" 2>&1 &
  pid=$!
  if ! wid=$(wait_window "$pid"); then
    fail "$name: no window appeared"; cat "$work/$name.out"; return 1
  fi
  echo "ok: $name: window $wid"
  size=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')
  kill -TERM "$pid"
  wait_exit "$pid"
  pid=""
  check "$name: exit code 0 after SIGTERM (got $rc)" [ "$rc" = 0 ] || tail -n 20 "$work/$name.out"
}

data_checks() {
  local name=$1 locale=$2
  local data=$work/$name/AppData/Local/HalvionPlayer
  check "$name: data folder" [ -d "$data" ]
  check "$name: Logs folder" [ -d "$data/Logs" ]
  check "$name: Dump folder" [ -d "$data/Dump" ]
  check "$name: first-start marker" [ -f "$data/Install_FirstStart.txt" ]
  local logs=("$data"/Logs/log_*.txt)
  check "$name: one log file named log_yyyy_MM_dd_hh_mm_ss.txt" \
    bash -c '[ $# -eq 1 ] && [[ "$(basename "$1")" =~ ^log_[0-9]{4}(_[0-9]{2}){5}\.txt$ ]]' _ "${logs[@]}"
  log=${logs[0]}
  check "$name: LOG INITIALISED" grep -q '\] INFO  - LOG INITIALISED$' "$log"
  check "$name: LOG FINALISED" grep -q '\] INFO  - LOG FINALISED$' "$log"
  check "$name: DEBUG lines after start-up" grep -q '\] DEBUG - This screen is not 4K display$' "$log"
  check "$name: every line well formed" \
    bash -c '! grep -qvE "^\[[^]]+\] (FATAL|ERROR|WARN |INFO |DEBUG) - " "$1"' _ "$log"
  check "$name: settings file" [ -f "$data/HalvionPlayer.ini" ]
  check "$name: /locale = $locale" grep -qx "locale=$locale" "$data/HalvionPlayer.ini"
}

# 1. English system, a file and a non-numeric view flag on the command line.
run english en_US.UTF-8 "$sample" notanumber
data_checks english en_US
check "english: window 1100x658 (got $size)" [ "$size" = "1100x658" ]
check "english: command line logged" grep -qF "] DEBUG - argv[1] $sample" "$log"
check "english: view flag argument logged" grep -qF "] DEBUG - argv[2] notanumber" "$log"
check "english: no translations for en_US" grep -qF "] DEBUG - Language en_US: translations none" "$log"

# 2. Chinese system: the locale is stored and the simplified-Chinese catalogues load.
run chinese zh_CN.UTF-8
data_checks chinese zh_CN
check "chinese: no medium named, nothing is played" bash -c '! grep -q "panoPlayer->play" "$1"' _ "$log"
check "chinese: application translations loaded" grep -qE '\] DEBUG - Language zh_CN: translations /.*/nuview_zh\.qm, Qt translations /.*/qt_zh_CN\.qm$' "$log"
check "chinese: nothing opened without arguments" bash -c '! grep -q "Cannot open" "$1"' _ "$log"

# 3. A stored choice wins over the system: traditional Chinese, with a '%' in the home path.
mkdir -p "$work/tc 100%s/AppData/Local/HalvionPlayer"
printf '[General]\nlocale=zh_TCN\n' >"$work/tc 100%s/AppData/Local/HalvionPlayer/HalvionPlayer.ini"
cp "$sample" "$work/pano 100%s%n.jpg"
run "tc 100%s" en_US.UTF-8 "$work/pano 100%s%n.jpg" 1
data_checks "tc 100%s" zh_TCN
check "traditional: '%' in the path logged verbatim" grep -qF "] DEBUG - argv[1] $work/pano 100%s%n.jpg" "$log"
check "traditional: catalogue loaded" grep -qE '\] DEBUG - Language zh_TCN: translations /.*/nuview_fan_zh\.qm' "$log"

# 3b. Every data file a FIFO and the picture named on the command line a FIFO: the start waits
#     on none of them, replaces none, and SIGTERM still closes the window.
fifos="$work/fifos/AppData/Local/HalvionPlayer"
mkdir -p "$fifos"
for f in HalvionPlayer.ini PlaySet.ini DecodeType.txt url_list.txt Install_FirstStart.txt HalvionPlayer.plist; do
  mkfifo "$fifos/$f"
done
mkfifo "$work/f.jpg"
run fifos en_US.UTF-8 "$work/f.jpg"
for f in HalvionPlayer.ini PlaySet.ini DecodeType.txt url_list.txt Install_FirstStart.txt HalvionPlayer.plist; do
  check "fifos: $f is still a FIFO" [ -p "$fifos/$f" ]
done
check "fifos: f.jpg is still a FIFO" [ -p "$work/f.jpg" ]
check "fifos: the refusals are logged" grep -q "HalvionPlayer.ini is not a regular file" "$fifos"/Logs/log_*.txt

# 4. SIGINT closes as well.
mkdir -p "$work/int2"
HOME=$work/int2 LANG=C "$bin" >"$work/int2.out" 2>&1 &
pid=$!
if wait_window "$pid" >/dev/null; then
  kill -INT "$pid"; wait_exit "$pid"; pid=""
  check "SIGINT: exit code 0 (got $rc)" [ "$rc" = 0 ]
else
  fail "SIGINT: no window"
fi

# 5. A home whose data folder cannot be made: the fatal message, then exit code -1.
touch "$work/blocker"
HOME=$work/blocker LANG=C "$bin" >"$work/fatal.out" 2>&1 &
pid=$!
if wid=$(wait_window "$pid"); then
  # Return answers the message. The key goes to that window only (never a global key or a
  # focus change: other tests share the display); repeated in case it came too early.
  for i in $(seq 1 30); do
    xdotool key --window "$wid" Return 2>/dev/null || true
    sleep 1
    kill -0 "$pid" 2>/dev/null || break
  done
  wait_exit "$pid"; pid=""
  check "fatal: exit code 255 (-1) after the message (got $rc)" [ "$rc" = 255 ] || cat "$work/fatal.out"
  check "fatal: no data folder" [ ! -e "$work/blocker/AppData" ]
else
  fail "fatal: no message window"
fi

# 6. Installed: the desktop entry, icon and catalogues land in the standard places, and the
#    installed program finds its catalogues there.
if [ -n "$build_dir" ]; then
  prefix=$work/prefix
  if cmake --install "$build_dir" --prefix "$prefix" --component player >"$work/install.out" 2>&1; then
    share=$prefix/share
    check "install: program" [ -x "$prefix/bin/halvionplayer" ]
    check "install: desktop entry" [ -f "$share/applications/halvionplayer.desktop" ]
    check "install: desktop entry opens files with the program" \
      grep -qx 'Exec=halvionplayer %f' "$share/applications/halvionplayer.desktop"
    check "install: desktop entry lists the media types" \
      grep -qx 'MimeType=image/jpeg;image/png;video/mp4;video/quicktime;video/x-m4v;video/x-matroska;video/webm;video/x-msvideo;video/x-flv;video/flv;video/mp2t;' "$share/applications/halvionplayer.desktop"
    check "install: icon named by the entry" [ -f "$share/icons/hicolor/256x256/apps/halvionplayer.png" ]
    check "install: catalogues" [ -f "$share/halvionplayer/translations/nuview_zh.qm" ] \
      && [ -f "$share/halvionplayer/translations/nuview_fan_zh.qm" ]
    bin=$prefix/bin/halvionplayer
    run installed zh_CN.UTF-8
    data_checks installed zh_CN
    check "installed: catalogue from the install location" \
      grep -qF "] DEBUG - Language zh_CN: translations $share/halvionplayer/translations/nuview_zh.qm" "$log"
  else
    fail "cmake --install"; tail -n 20 "$work/install.out"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all start-up checks passed"
