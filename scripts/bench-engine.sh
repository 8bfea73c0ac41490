#!/usr/bin/env bash
# Engine playback cost: plays a 3840x1920 H.264 clip through "halvion probe --decode-only"
# (real-time playback through the player handle, null sound sink) and reports CPU time per
# picture and dropped pictures, next to "ffmpeg -i CLIP -f null -" (the decode floor) in the
# same run.
# Usage: scripts/bench-engine.sh [build-dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${HALVION_BUILD_DIR:-$root/build}}
secs=${2:-6}
halvion=$build/src/app/halvion
[ -x "$halvion" ] || { echo "bench-engine: $halvion not built" >&2; exit 1; }

work=$(mktemp -d /tmp/halvion-bench-engine.XXXXXX)
trap 'rm -rf "$work"' EXIT
clip=$work/pano-3840x1920.mp4
echo "bench-engine: generating ${secs}s 3840x1920 30 fps H.264 + AAC clip..."
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=3840x1920:rate=30:duration=$secs" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$secs" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -c:a aac -shortest "$clip"

# Runs a command and prints "<wall s> <cpu s>" of it (user + system, all threads).
measure() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
t = time.monotonic()
p = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
wall = time.monotonic() - t
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
sys.stdout.write("%.3f %.3f\n" % (wall, ru.ru_utime + ru.ru_stime))
sys.stdout.write(p.stdout)
EOF
}

frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$clip")

ff=$(measure ffmpeg -nostdin -i "$clip" -map 0:v -f null -)
ff_wall=$(echo "$ff" | head -1 | cut -d' ' -f1)
ff_cpu=$(echo "$ff" | head -1 | cut -d' ' -f2)

pr=$(HALVION_AUDIO_SINK=null measure "$halvion" probe "$clip" --decode-only --max-seconds $((secs * 4)))
pr_wall=$(echo "$pr" | head -1 | cut -d' ' -f1)
pr_cpu=$(echo "$pr" | head -1 | cut -d' ' -f2)
summary=$(echo "$pr" | grep '^summary' || true)
shown=$(echo "$summary" | sed -n 's/.* shown=\([0-9]*\).*/\1/p')
dropped=$(echo "$summary" | sed -n 's/.* dropped=\([0-9]*\).*/\1/p')
lag=$(echo "$summary" | sed -n 's/.* max_lag_ms=\([0-9.]*\).*/\1/p')
result=$(echo "$summary" | sed -n 's/.*result=\([a-z]*\).*/\1/p')

printf '\n%-34s %10s %10s %14s %9s %9s\n' "run ($frames pictures)" "wall s" "cpu s" "cpu ms/picture" "shown" "dropped"
printf '%-34s %10s %10s %14.2f %9s %9s\n' "ffmpeg -f null (decode floor)" "$ff_wall" "$ff_cpu" \
  "$(python3 -c "print($ff_cpu*1000/$frames)")" "-" "-"
printf '%-34s %10s %10s %14.2f %9s %9s\n' "halvion probe --decode-only" "$pr_wall" "$pr_cpu" \
  "$(python3 -c "print($pr_cpu*1000/$frames)")" "${shown:-?}" "${dropped:-?}"
echo "probe result: ${result:-?}, largest display lag after sync: ${lag:-?} ms"
