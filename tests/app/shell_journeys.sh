#!/usr/bin/env bash
# Journeys through the shell's features with the built program under a private X display and a
# window manager, driven by xdotool, watched through the log, the state file and the files.
# Usage: shell_journeys.sh <halvionplayer> <journey>
#   export_photo  a twin-lens photo: Ctrl+E, Escape leaves nothing; Ctrl+E, OK exports it
#                 with progress and the success notice; the result carries its XMP-GPano tags
#   export_movie  a twin-lens movie: Ctrl+E, OK exports it; the result is marked as a 360°
#                 video (ffprobe's Spherical Mapping, exiftool's XMP-GSpherical); then a longer
#                 export cancelled while it runs returns at once and leaves nothing (skips,
#                 exit 77, when this build has no video plug-in to open the movie)
#   playlist      what is opened is listed and written at once; the list survives a restart and
#                 a SIGTERM
#   notices       the unsupported-format notice for a file named on the command line sits on the
#                 window's centre and closes with its button; the same notice after File > Open
#                 closes with Escape; the state says when a notice shows
#   formats       a PNG picture and an MKV movie opened through the file dialog play (the MKV part
#                 skips, exit 77, when this build has no video plug-in)
set -uo pipefail
app=${1:?usage: shell_journeys.sh halvionplayer journey}
journey=${2:?journey}
needs="xdotool xvfb-run openbox import compare identify python3 ffmpeg ffprobe exiftool"
# shellcheck source=journey_display.sh
source "$(dirname "$0")/journey_display.sh" "$@"

# shellcheck source=journey_lib.sh
source "$(dirname "$0")/journey_lib.sh"
# Notices are answered as "OK"; a question about replacing a file is answered "Replace".
export HALVION_TEST_AUTOANSWER=left

# Lens calibration of the generated twin-lens media (both circles fill the halves).
calibration() {  # WIDTH HEIGHT
  local w=$1 h=$2 r=$(($2 / 2))
  echo "2_${r}_${r}_${r}_180_0_0_${r}_$((w - r))_${r}_0_0_0_${w}_${h}_0_0_200_200"
}
# A twin-fisheye picture of a test pattern: EQUI_SOURCE WIDTH HEIGHT OUT
twin_fisheye() {
  ffmpeg -v error -y -i "$1" -vf "v360=input=e:output=dfisheye:h_fov=200:v_fov=200:w=$2:h=$3" "${@:5}" "$4"
}
# find_dialog WIDTH: a window of the program other than the main window, that wide.
find_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --classname "halvionplayer" 2>/dev/null); do
    [ "$w" = "$wid" ] && continue
    [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$pid" ] || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" = "$1" ] && { echo "$w"; return 0; }
  done
  return 1
}
wait_dialog() {  # WIDTH -> prints the window
  local d
  for _ in $(seq 1 150); do d=$(find_dialog "$1") && { echo "$d"; return 0; }; sleep 0.1; done
  return 1
}
wait_gone() {  # WINDOW SECONDS
  for _ in $(seq 1 $(($2 * 10))); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.1
  done
  return 1
}
wait_log() {  # PATTERN SECONDS
  for _ in $(seq 1 $(($2 * 10))); do
    grep -qF -- "$1" "$work/app.log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
no_leftovers() {  # FOLDER: no temporary export file remains
  local left
  left=$(find "$1" -maxdepth 1 -name ".*exporting-*")
  [ -z "$left" ] || fail "temporary files left: $left"
}
# focus_dialog: the export dialog becomes the active window, so keys reach it.
focus_dialog() {
  for _ in $(seq 1 100); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$dlg" ] && return 0
    xdotool windowactivate "$dlg" 2>/dev/null || xdotool windowfocus "$dlg" 2>/dev/null
    sleep 0.1
  done
  return 1
}
# export_now WIDTH: Ctrl+E, then OK on the export dialog (Return there has a unit test).
export_now() {
  xdotool key --window "$wid" ctrl+e
  dlg=$(wait_dialog "$1") || fail "Ctrl+E showed no export dialog"
  ok_at=$(wait_button ExportStartBtn) || fail "the export dialog shows no OK"
  click_at "$dlg" "$ok_at"
}

case "$journey" in
export_photo)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1440x720" -frames:v 1 "$work/equi.png"
  twin_fisheye "$work/equi.png" 1440 720 "$work/twin.jpg" -q:v 3
  exiftool -q -overwrite_original "-Model=$(calibration 1440 720)" "$work/twin.jpg" || fail "exiftool"
  start_app "$work/twin.jpg"
  wait_state loaded true 30 || fail "the photo did not load"
  ok "twin-lens photo open"

  # Escape on the dialog: nothing exported, nothing left.
  xdotool key --window "$wid" ctrl+e
  dlg=$(wait_dialog 520) || fail "Ctrl+E showed no export dialog"
  focus_dialog || fail "the export dialog does not take the focus"
  xdotool key --window "$dlg" Escape
  wait_gone "$dlg" 5 || fail "Escape did not close the export dialog"
  [ ! -e "$work/twin_360.jpg" ] || fail "an output after Escape"
  no_leftovers "$work"
  ok "Escape in the export dialog leaves nothing"

  export_now 520
  wait_log "NOTICE: twin.jpg has been exported successfully! Please check twin_360.jpg" 120 ||
    fail "no success notice"
  grep -q "Convert args: image " "$work/app.log" || fail "the job's arguments were not logged"
  grep -q "Export: Export success" "$work/app.log" || fail "no success in the log"
  [ -s "$work/twin_360.jpg" ] || fail "no output"
  no_leftovers "$work"
  [ "$(identify -format "%wx%h" "$work/twin_360.jpg")" = 1440x720 ] ||
    fail "output is $(identify -format "%wx%h" "$work/twin_360.jpg")"
  [ "$(exiftool -s3 -XMP-GPano:ProjectionType "$work/twin_360.jpg")" = equirectangular ] ||
    fail "no XMP-GPano projection: $(exiftool -XMP-GPano:all "$work/twin_360.jpg")"
  [ "$(exiftool -s3 -XMP-GPano:FullPanoWidthPixels "$work/twin_360.jpg")" = 1440 ] || fail "GPano width"
  # The lenses stitched back give the pattern they were made from (seams and JPEG aside).
  psnr=$(compare -metric PSNR "$work/equi.png" "$work/twin_360.jpg" null: 2>&1)
  above "$psnr" 20 || fail "the export does not match the pattern (PSNR $psnr dB)"
  ok "Ctrl+E, OK: exported (PSNR $psnr dB against the pattern), with XMP-GPano tags"
  stop_app
  ;;
export_movie)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25" -frames:v 1 "$work/equi.png"
  for clip in twin:1 long:30; do
    name=${clip%%:*}; secs=${clip#*:}
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25:d=$secs" -f lavfi -i "sine=f=440:d=$secs" \
      -vf "v360=input=e:output=dfisheye:h_fov=200:v_fov=200:w=640:h=320" -c:v libx264 -preset veryfast \
      -pix_fmt yuv420p -c:a aac -shortest -metadata "comment=$(calibration 640 320)" "$work/$name.mp4" ||
      fail "ffmpeg"
  done
  start_app "$work/twin.mp4"
  wait_playing 30
  ok "twin-lens movie plays"

  export_now 520
  wait_log "Export: progress" 60 || fail "no progress"
  wait_log "NOTICE: twin.mp4 has been exported successfully! Please check twin_360.mp4" 300 ||
    fail "no success notice"
  [ -s "$work/twin_360.mp4" ] || fail "no output"
  no_leftovers "$work"
  streams=$(ffprobe -v error -select_streams v:0 -show_streams "$work/twin_360.mp4")
  grep -qx "side_data_type=Spherical Mapping" <<<"$streams" && grep -qx "projection=equirectangular" <<<"$streams" ||
    fail "ffprobe finds no equirectangular Spherical Mapping"
  [ "$(exiftool -s3 -XMP-GSpherical:Spherical "$work/twin_360.mp4")" = true ] &&
    [ "$(exiftool -s3 -XMP-GSpherical:ProjectionType "$work/twin_360.mp4")" = equirectangular ] ||
    fail "no XMP-GSpherical: $(exiftool -XMP-GSpherical:all "$work/twin_360.mp4")"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$work/twin_360.mp4")" != "" ] ||
    fail "the output has no video"
  ok "Ctrl+E, OK: exported, marked as a 360° video"

  # A longer export, cancelled while it runs (opening through the file dialog has its own journey).
  stop_app
  start_app "$work/long.mp4"
  wait_state playState playing 30 || fail "the long movie does not play"
  progress_lines=$(grep -c "Export: progress" "$work/app.log")
  export_now 520
  for _ in $(seq 1 600); do
    [ "$(grep -c "Export: progress" "$work/app.log")" -gt "$progress_lines" ] && break
    sleep 0.1
  done
  [ "$(grep -c "Export: progress" "$work/app.log")" -gt "$progress_lines" ] || fail "the long export shows no progress"
  # OK turned into Cancel, in the running export's smaller dialog.
  cancel_at=$(wait_button ExportStartBtn 15 "$ok_at") || fail "the running export shows no Cancel"
  t0=$(date +%s%N)
  click_at "$dlg" "$cancel_at"
  wait_log "Export: cancelled by the user" 10 || fail "Cancel did not cancel"
  wait_gone "$dlg" 10 || fail "the dialog stays after Cancel"
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  [ "$ms" -lt 5000 ] || fail "Cancel took $ms ms"
  for _ in $(seq 1 50); do [ -z "$(find "$work" -maxdepth 1 -name ".*exporting-*")" ] && break; sleep 0.1; done
  [ ! -e "$work/long_360.mp4" ] || fail "an output after Cancel"
  no_leftovers "$work"
  grep -q "NOTICE: long.mp4 has been exported" "$work/app.log" && fail "success reported after Cancel"
  ok "Cancel during the export returns after $ms ms and leaves nothing"
  stop_app
  ;;
playlist)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x512" -frames:v 1 "$work/first.jpg"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x512" -vf negate -frames:v 1 "$work/second.jpg"
  plist=$work/data/HalvionPlayer.plist
  listed() { grep -cF "$1" "$plist" 2>/dev/null; }
  start_app "$work/first.jpg"
  wait_state loaded true 30 || fail "the first picture did not load"
  # Written as soon as it changed, before any close.
  for _ in $(seq 1 50); do [ "$(listed first.jpg)" -ge 1 ] && break; sleep 0.1; done
  [ "$(listed first.jpg)" -ge 1 ] || fail "the list was not written: $(cat "$plist" 2>/dev/null)"
  ok "an opened picture is listed at once"
  stop_app

  # A restart loads the list: what the second run adds joins it.
  start_app "$work/second.jpg"
  wait_state loaded true 30 || fail "the second picture did not load"
  for _ in $(seq 1 50); do [ "$(listed second.jpg)" -ge 1 ] && break; sleep 0.1; done
  [ "$(listed first.jpg)" -ge 1 ] && [ "$(listed second.jpg)" -ge 1 ] ||
    fail "after a restart the list is: $(cat "$plist")"
  grep -q "Failed to open play list" "$work/app.log" && fail "saving the list failed"
  stop_app
  [ "$(listed first.jpg)" -ge 1 ] && [ "$(listed second.jpg)" -ge 1 ] ||
    fail "after SIGTERM the list is: $(cat "$plist")"
  [ "$(listed first.jpg)" = 1 ] || fail "first.jpg is listed $(listed first.jpg) times"
  ok "the list survives a restart and a SIGTERM"

  # A third run without a medium starts with both entries and leaves them.
  start_app
  wait_state page start 10 || fail "no start page"
  stop_app
  [ "$(listed first.jpg)" = 1 ] && [ "$(listed second.jpg)" = 1 ] || fail "the list after an idle run: $(cat "$plist")"
  ok "an idle run keeps the list"
  ;;
notices)
  # The notices are answered by hand here.
  unset HALVION_TEST_AUTOANSWER
  printf 'not a medium\n' >"$work/notes.txt"
  start_app "$work/notes.txt"
  wait_state noticeVisible true 20 || fail "no notice for a text file named on the command line"
  # The main window is the program's widest one (the notice may have been found first).
  for w in $(xdotool search --onlyvisible --classname "halvionplayer" 2>/dev/null); do
    [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$pid" ] || continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 600 ] && wid=$w
  done
  dlg=$(wait_dialog 400) || fail "the notice window is not shown"
  eval "$(xdotool getwindowgeometry --shell "$wid")"; wx=$((X + WIDTH / 2)); wy=$((Y + HEIGHT / 2))
  eval "$(xdotool getwindowgeometry --shell "$dlg")"; nx=$((X + WIDTH / 2)); ny=$((Y + HEIGHT / 2))
  off=$(( (nx > wx ? nx - wx : wx - nx) + (ny > wy ? ny - wy : wy - ny) ))
  [ "$off" -le 40 ] || fail "the notice's centre ($nx,$ny) is $off px from the window's ($wx,$wy)"
  ok "the notice sits on the window's centre ($off px off)"
  at=$(wait_button FeedbackLeftBtn) || fail "the notice has no button"
  click_at "$dlg" "$at"
  wait_gone "$dlg" 5 || fail "a click on the notice's button did not close it"
  wait_state noticeVisible false 5 || fail "the state still says a notice shows"
  ok "closed by a click on its button"

  open_by_dialog "$work/notes.txt"
  wait_state noticeVisible true 20 || fail "no notice for a text file opened through the dialog"
  dlg=$(wait_dialog 400) || fail "the second notice window is not shown"
  focus_dialog || fail "the notice does not take the focus"
  xdotool key --window "$dlg" Escape
  wait_gone "$dlg" 5 || fail "Escape did not close the notice"
  wait_state noticeVisible false 5 || fail "the state still says a notice shows after Escape"
  ok "closed by Escape"
  # The window answers its keys again: Ctrl+O opens a picture.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x512" -frames:v 1 "$work/pano.jpg" || fail "ffmpeg"
  open_by_dialog "$work/pano.jpg"
  wait_state loaded true 30 || fail "Ctrl+O does not open a picture after the notices"
  ok "Ctrl+O works after the notice"
  stop_app
  ;;
formats)
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1024x512" -frames:v 1 "$work/pano.png" || fail "ffmpeg"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x320:rate=25:d=20" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$work/clip.mkv" || fail "ffmpeg"
  start_app
  wait_state page start 10 || fail "no start page"
  open_by_dialog "$work/pano.png"
  wait_state loaded true 30 || fail "the PNG did not load"
  [ "$(state mediaKind)" = picture ] || fail "the PNG opened as $(state mediaKind)"
  grep -q "File format not supported" "$work/app.log" && fail "the PNG was refused"
  ok "a PNG opened from the file dialog shows"
  open_by_dialog "$work/clip.mkv"
  wait_playing 40
  [ "$(state mediaKind)" = movie ] || fail "the MKV opened as $(state mediaKind)"
  grep -q "File format not supported" "$work/app.log" && fail "the MKV was refused"
  ok "an MKV opened from the file dialog plays"
  stop_app
  ;;
*) echo "unknown journey $journey"; exit 2 ;;
esac
echo PASS
