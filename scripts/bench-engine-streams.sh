#!/usr/bin/env bash
# Network start-up and playback cost: for each stream kind (HTTP progressive, HLS, RTMP from nginx,
# RTSP over TCP and UDP from gst-rtsp-server, all on 127.0.0.1) plays a 320x240 clip through
# "halvion probe" and prints the time to the first picture, the wall and CPU time of the whole
# playback, next to ffmpeg reading the same URL in the same run (first picture: "-frames:v 1";
# whole: "-f null -"). Servers and media come from the stream tests' helpers.
# Usage: scripts/bench-engine-streams.sh [build-dir] [clip seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${HALVION_BUILD_DIR:-$root/build}}
secs=${2:-6}
halvion=$build/src/app/halvion
[ -x "$halvion" ] || { echo "bench-engine-streams: $halvion not built" >&2; exit 1; }
export HALVION_AUDIO_SINK=null
exec /usr/bin/python3 - "$root/tests/media/streams" "$halvion" "$secs" <<'EOF'
import os, resource, shutil, subprocess, sys, tempfile, time
sys.path.insert(0, sys.argv[1])
import stream_tests as st

halvion, secs = sys.argv[2], int(sys.argv[3])
work = tempfile.mkdtemp(prefix="halvion-bench-streams-")
srv = st.Servers(work)


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return time.monotonic() - t, cpu


try:
    clip = st.make_clip(work, "clip.mp4", seconds=secs)
    st.make_clip(work, "clip.ts", seconds=secs)
    hls = os.path.join(work, "hls")
    os.makedirs(hls)
    st.ffmpeg("-i", os.path.join(work, "clip.ts"), "-c", "copy", "-f", "hls", "-hls_time", "1",
              "-hls_list_size", "0", "-hls_playlist_type", "vod", os.path.join(hls, "index.m3u8"))
    vod = os.path.join(work, "vod")
    os.makedirs(vod)
    shutil.copy(clip, vod)
    _, http_port, _ = srv.http(work)
    _, rtmp_port, _ = srv.nginx_rtmp(vod)
    _, rtsp_port, _ = srv.rtsp(clip)
    kinds = [
        ("http", "http://127.0.0.1:%d/clip.mp4" % http_port, []),
        ("hls", "http://127.0.0.1:%d/hls/index.m3u8" % http_port, []),
        ("rtmp", "rtmp://127.0.0.1:%d/vod/clip.mp4" % rtmp_port, []),
        ("rtsp-tcp", "rtsp://127.0.0.1:%d/clip" % rtsp_port, ["tcp"]),
        ("rtsp-udp", "rtsp://127.0.0.1:%d/clip" % rtsp_port, ["udp"]),
    ]
    print("clip: %d s, 320x240 25 fps H.264 + AAC; halvion plays in real time, ffmpeg as fast as the server sends" % secs)
    print("%-9s | %-40s | %-34s" % ("", "halvion probe", "ffmpeg"))
    print("%-9s | %9s %8s %8s %6s %6s | %9s %8s %8s" % (
        "kind", "first ms", "wall s", "cpu s", "shown", "drop", "first ms", "wall s", "cpu s"))
    for kind, url, tr in kinds:
        popts = ["--opt", "format:rtsp_transport=" + tr[0]] if tr else []
        fopts = ["-rtsp_transport", tr[0]] if tr else []
        r = st.ProbeRun(halvion, url, "--quiet-frames", *popts, max_seconds=secs + 30).finish()
        first = r.msg_times(402)
        cpu = float(r.summary.get("cpu_s", "nan"))
        ff_first, _ = timed(["ffmpeg", "-nostdin"] + fopts + ["-i", url, "-map", "0:v", "-frames:v", "1", "-f", "null", "-"])
        ff_wall, ff_cpu = timed(["ffmpeg", "-nostdin"] + fopts + ["-i", url, "-f", "null", "-"])
        print("%-9s | %9.0f %8.2f %8.2f %6s %6s | %9.0f %8.2f %8.2f" % (
            kind, first[0] * 1000 if first else float("nan"), r.wall, cpu, r.summary.get("shown", "?"),
            r.summary.get("dropped", "?"), ff_first * 1000, ff_wall, ff_cpu))
    print("(first: time to the first picture shown / decoded, including process start for ffmpeg)")
finally:
    srv.stop_all()
    shutil.rmtree(work, ignore_errors=True)
EOF
