#!/usr/bin/python3
"""Network streams through the engine, driven by `halvion probe`.

Every case starts its own servers on 127.0.0.1 (free ports), generates its media with ffmpeg
in a private temporary folder and compares the pictures the engine shows with ffmpeg's
framemd5 of the same file. Servers run in their own process groups and are killed on exit,
also when a check fails; they also end by themselves after a while or when this script dies.

usage: stream_tests.py --halvion PATH CASE      (CASE: see CASES at the bottom)
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))

# Rows that fail because of an engine fault that is not mended yet: reported as XFAIL (and as
# XPASS once the fault is gone, so the entry can be removed). Keep each with its reason.
KNOWN_FAULTS = {
}
FPS = 25
SERVER_LIFETIME = 150  # s; servers end by themselves after this


class Fail(Exception):
    pass


class HardFail(Fail):
    """A crash or a hung process: never excused as a known fault."""


def check(cond, msg):
    if not cond:
        raise Fail(msg)


def log(*a):
    print(*a, flush=True)


def row(label, fn, *args):
    """Runs one row of a case; a row listed in KNOWN_FAULTS may fail without failing the case."""
    log("--", label)
    reason = KNOWN_FAULTS.get(label)
    if not reason:
        fn(*args)
        return
    try:
        fn(*args)
        log("XPASS %s (listed as a known fault: %s)" % (label, reason))
    except HardFail:
        raise
    except Fail as e:
        log("XFAIL %s (%s): %s" % (label, reason, str(e).splitlines()[0]))


# ------------------------------------------------------------------ media and references


def ffmpeg(*args):
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + list(args)
    subprocess.run(cmd, check=True, timeout=60)


def make_clip(work, name, seconds=3):
    """320x240 testsrc2 at 25 fps with a 440 Hz tone; key frame every second."""
    path = os.path.join(work, name)
    if os.path.exists(path):
        return path
    common = [
        "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=%d:duration=%d" % (FPS, seconds),
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
        "-c:v", "libx264", "-preset", "veryfast", "-g", str(FPS), "-keyint_min", str(FPS),
        "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
    ]
    ffmpeg(*(common + [path]))  # MP4 without faststart: the index is at the end
    return path


def make_hls(work):
    d = os.path.join(work, "hls")
    os.makedirs(d, exist_ok=True)
    ts = make_clip(work, "clip.ts")
    ffmpeg("-i", ts, "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
           "-hls_playlist_type", "vod", os.path.join(d, "index.m3u8"))
    return os.path.join(d, "index.m3u8")


def framemd5(path):
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v:0",
         "-f", "framemd5", "-"], check=True, capture_output=True, text=True, timeout=60).stdout
    md5s = [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    check(len(md5s) > 0, "no reference pictures for " + path)
    return md5s


def is_subsequence(got, ref):
    it = iter(ref)
    return all(any(g == r for r in it) for g in got)


# ------------------------------------------------------------------ servers


class Servers:
    def __init__(self, work):
        self.work = work
        self.procs = []

    def start(self, argv, name):
        """Starts a server that prints "PORT <n>"; returns (proc, port, log path)."""
        logp = os.path.join(self.work, name + ".log")
        f = open(logp, "w")
        p = subprocess.Popen(argv, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        f.close()
        self.procs.append(p)
        deadline = time.time() + 15
        while time.time() < deadline:
            m = re.search(r"^PORT (\d+)$", open(logp).read(), re.M)
            if m:
                return p, int(m.group(1)), logp
            check(p.poll() is None, "%s exited early:\n%s" % (name, open(logp).read()))
            time.sleep(0.05)
        raise Fail("%s did not start:\n%s" % (name, open(logp).read()))

    def http(self, root, mode="normal", nbytes=0, name="http"):
        return self.start([sys.executable, os.path.join(HERE, "http_server.py"), "--root", root, "--mode", mode,
                           "--bytes", str(nbytes), "--log", os.path.join(self.work, name + ".requests"),
                           "--lifetime", str(SERVER_LIFETIME)], name)

    def stall(self, name="stall"):
        return self.http(self.work, mode="stall", name=name)

    def rtsp(self, clip, name="rtsp"):
        return self.start(["/usr/bin/python3", os.path.join(HERE, "rtsp_server.py"), "--file", clip,
                           "--lifetime", str(SERVER_LIFETIME)], name)

    def nginx_rtmp(self, vod_dir, name="nginx"):
        """nginx with its RTMP module serving the files of vod_dir at rtmp://.../vod/NAME."""
        module = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
        check(shutil.which("nginx") and os.path.exists(module), "nginx with its RTMP module is not installed")
        prefix = os.path.join(self.work, name)
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        for attempt in range(5):
            port = free_port()
            conf = os.path.join(prefix, "nginx.conf")
            with open(conf, "w") as f:
                f.write(
                    "load_module %s;\ndaemon off;\nmaster_process off;\nworker_processes 1;\n"
                    "pid %s/nginx.pid;\nerror_log %s/error.log info;\n"
                    "events { worker_connections 64; }\n"
                    "rtmp { access_log %s/access.log; server { listen 127.0.0.1:%d;\n"
                    "  application vod { play %s; } } }\n" % (module, prefix, prefix, prefix, port, vod_dir))
            logp = os.path.join(self.work, name + ".log")
            with open(logp, "w") as lf:
                p = subprocess.Popen(["timeout", str(SERVER_LIFETIME), "nginx", "-p", prefix, "-c", conf],
                                     stdout=lf, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
            self.procs.append(p)
            deadline = time.time() + 5
            while time.time() < deadline and p.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    return p, port, os.path.join(prefix, "error.log")
                except OSError:
                    time.sleep(0.05)
            self.kill(p)  # port taken meanwhile: try another
        raise Fail("nginx did not start:\n" + open(logp).read())

    @staticmethod
    def signal(p, sig):
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass

    def kill(self, p):
        self.signal(p, signal.SIGCONT)
        self.signal(p, signal.SIGKILL)
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass

    def stop_all(self):
        for p in self.procs:
            self.kill(p)
        self.procs = []


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def requests(work, name="http"):
    p = os.path.join(work, name + ".requests")
    return open(p).read().splitlines() if os.path.exists(p) else []


# ------------------------------------------------------------------ the probe


class ProbeRun:
    """One `halvion probe` process; its output is parsed while it runs."""

    def __init__(self, halvion, url, *opts, max_seconds=30):
        self.cmd = [halvion, "probe", url, "--max-seconds", str(max_seconds)] + list(opts)
        self.bound = max_seconds + 20
        self.lines = []
        self.cond = threading.Condition()
        self.t0 = time.time()
        self.p = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.err = []
        self._out = threading.Thread(target=self._read, args=(self.p.stdout, self.lines), daemon=True)
        self._err = threading.Thread(target=self._read, args=(self.p.stderr, self.err), daemon=True)
        self._out.start()
        self._err.start()

    def _read(self, stream, into):
        for line in stream:
            with self.cond:
                into.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, prefix, timeout):
        """Waits for the first output line that starts with prefix; returns the driver's elapsed time."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                if any(line.startswith(prefix) for line in self.lines):
                    return time.time() - self.t0
                left = deadline - time.time()
                if left <= 0 or (self.p.poll() is not None and not self._out.is_alive()):
                    raise Fail("probe never printed %r; output:\n%s" % (prefix, self.tail()))
                self.cond.wait(min(left, 0.1))

    def finish(self):
        try:
            self.p.wait(timeout=max(1, self.bound - (time.time() - self.t0)))
        except subprocess.TimeoutExpired:
            os.killpg(self.p.pid, signal.SIGKILL)
            self.p.wait()
            raise HardFail("probe hung (killed after %.0f s): %s\n%s" % (self.bound, " ".join(self.cmd), self.tail()))
        self.wall = time.time() - self.t0
        self._out.join(5)
        self._err.join(5)
        return ProbeResult(self.p.returncode, self.lines, self.err, self.wall, self.cmd)

    def tail(self, n=25):
        return "\n".join(self.lines[-n:] + ["-- stderr --"] + self.err[-n:])


def parse_kv(line):
    return dict(re.findall(r'(\w+)=("[^"]*"|\S+)', line))


class ProbeResult:
    def __init__(self, rc, lines, err, wall, cmd):
        self.rc, self.lines, self.err, self.wall, self.cmd = rc, lines, err, wall, cmd
        self.frames, self.msgs, self.events, self.summary = [], [], [], {}
        for line in lines:
            kind = line.split(" ", 1)[0]
            kv = parse_kv(line)
            if kind == "frame":
                self.frames.append(kv)
            elif kind == "msg":
                self.msgs.append(kv)
            elif kind in ("seek", "pause", "resume"):
                kv["kind"] = kind
                self.events.append(kv)
            elif kind == "summary":
                self.summary = kv

    def describe(self):
        return "command: %s\nrc=%s wall=%.1f s\n%s\n-- stderr --\n%s" % (
            " ".join(self.cmd), self.rc, self.wall, "\n".join(self.lines[-30:]), "\n".join(self.err[-15:]))

    def expect(self, cond, msg):
        check(cond, msg + "\n" + self.describe())

    def msg_times(self, what):
        return [float(m["t"]) for m in self.msgs if int(m["what"]) == what]

    def md5s(self):
        return [f["md5"] for f in self.frames if f.get("repeat") != "1"]

    def result(self):
        return self.summary.get("result")

    def dropped(self):
        return int(self.summary.get("dropped", "0"))

    def ended_cleanly(self):
        """Exit status 0/1 (never a signal), a summary line and a prompt stop."""
        if self.rc not in (0, 1):
            raise HardFail("probe crashed or was killed (rc %s)\n%s" % (self.rc, self.describe()))
        self.expect(bool(self.summary), "no summary line")
        self.expect(float(self.summary["stop_ms"]) < 1000, "stop/release took %s ms" % self.summary["stop_ms"])

    def expect_pictures(self, ref, label, may_lose=0):
        """The shown pictures are ffmpeg's, in order: all of them unless the engine reports drops
        (or up to may_lose pictures lost on the way, for transports that can lose them)."""
        got = self.md5s()
        if may_lose and self.dropped() == 0:
            self.expect(is_subsequence(got, ref) and len(got) >= len(ref) - may_lose and got[0] == ref[0]
                        and got[-1] == ref[-1], "%s: %d pictures are not ffmpeg's %d in order (at most %d lost)" % (
                            label, len(got), len(ref), may_lose))
        elif self.dropped() == 0:
            self.expect(got == ref, "%s: %d pictures differ from ffmpeg's %d (first mismatch at %s)" % (
                label, len(got), len(ref), next((i for i, (a, b) in enumerate(zip(got, ref)) if a != b),
                                               min(len(got), len(ref)))))
        else:
            self.expect(is_subsequence(got, ref) and len(got) >= len(ref) // 2,
                        "%s: with %d dropped, the pictures are not ffmpeg's in order" % (label, self.dropped()))


FFP_MSG_ERROR, FFP_MSG_COMPLETED, FFP_MSG_SEEK_COMPLETE = 100, 300, 600


def expect_completed(r, label):
    r.ended_cleanly()
    r.expect(r.result() == "completed" and r.rc == 0, "%s: did not complete" % label)
    r.expect(not r.msg_times(FFP_MSG_ERROR), "%s: error reported" % label)


def expect_seek_landing(r, ref, first_new, label):
    """The pictures are ref[0:j] (played before the seek took effect) then ref[first_new:]."""
    expect_completed(r, label)
    r.expect(len(r.msg_times(FFP_MSG_SEEK_COMPLETE)) == 1, "%s: no single seek completion" % label)
    seek = [m for m in r.msgs if int(m["what"]) == FFP_MSG_SEEK_COMPLETE][0]
    r.expect(int(seek["arg2"]) >= 0, "%s: seek failed (%s)" % (label, seek["arg2"]))
    got = r.md5s()
    r.expect(ref[first_new] in got, "%s: never showed the picture at the target (ref #%d)" % (label, first_new))
    k = got.index(ref[first_new])
    before, after = got[:k], got[k:]
    tail = ref[first_new:]
    if r.dropped() == 0:
        r.expect(before == ref[:len(before)], "%s: pictures before the seek are not ffmpeg's" % label)
        r.expect(after == tail, "%s: after landing on ref #%d the pictures are not ffmpeg's (%d vs %d)" % (
            label, first_new, len(after), len(tail)))
    else:
        r.expect(is_subsequence(before, ref) and is_subsequence(after, tail),
                 "%s: pictures out of order around the seek" % label)
    # The first picture of the new serial is the landing picture: nothing in between.
    t_seek = float([e for e in r.events if e["kind"] == "seek"][0]["t"])
    r.expect(len(before) <= int(round(t_seek * FPS)) + FPS,
             "%s: too many pictures before the landing picture" % label)


# ------------------------------------------------------------------ cases


def case_http(a, work, srv):
    """Progressive HTTP with byte ranges: MP4 with its index at the end (needs ranges) and
    MPEG-TS; plays ffmpeg's pictures; key-frame and accurate time seeks land on the target."""
    rows = [
        # file, accurate, seek to ms, first picture after the seek (index in ffmpeg's list)
        ("clip.mp4", False, 2000, 50),
        ("clip.mp4", True, 1520, 38),
        ("clip.ts", False, 2100, 50),  # the format starts 1.4587 s: the key frame is at 2.0213
        ("clip.ts", True, 1520, 38),
    ]
    for name, _, _, _ in rows:
        make_clip(work, name)
    _, port, _ = srv.http(work)
    for name, accurate, target, first_new in rows:
        label = "%s seek %d%s" % (name, target, " accurate" if accurate else "")

        def one(name=name, accurate=accurate, target=target, first_new=first_new, label=label):
            ref = framemd5(os.path.join(work, name))
            opts = ["--seek", "%d@800" % target] + (["--accurate-seek"] if accurate else [])
            r = ProbeRun(a.halvion, "http://127.0.0.1:%d/%s" % (port, name), *opts).finish()
            expect_seek_landing(r, ref, first_new, label)

        row(label, one)
    reqs = requests(work)
    ranged = [q for q in reqs if "clip.mp4" in q and re.search(r"bytes=[1-9]\d*-", q)]
    check(ranged, "the MP4 was never read with a range request:\n" + "\n".join(reqs))


def case_hls(a, work, srv):
    """HLS (1 s MPEG-TS segments) over HTTP: plays to the end with ffmpeg's pictures and a time
    seek lands on the segment's key frame."""
    playlist = make_hls(work)
    ref = framemd5(playlist)
    _, port, _ = srv.http(work)
    url = "http://127.0.0.1:%d/hls/index.m3u8" % port
    log("-- play")
    r = ProbeRun(a.halvion, url).finish()
    expect_completed(r, "hls play")
    r.expect_pictures(ref, "hls play")
    for target, first_new in ((2000, 50), (1000, 25)):
        log("-- seek", target)
        r = ProbeRun(a.halvion, url, "--seek", "%d@300" % target).finish()
        expect_seek_landing(r, ref, first_new, "hls seek %d" % target)


def case_rtmp(a, work, srv):
    """RTMP from nginx's RTMP module (on-demand file): plays ffmpeg's pictures to a clean end,
    seeks by time, and pauses."""
    vod = os.path.join(work, "vod")
    os.makedirs(vod, exist_ok=True)
    clip = make_clip(vod, "clip.mp4")
    ref = framemd5(clip)
    _, port, errlog = srv.nginx_rtmp(vod)
    url = "rtmp://127.0.0.1:%d/vod/clip.mp4" % port
    log("-- play")
    # A "timeout" format option would turn FFmpeg's RTMP client into a listener: it is dropped.
    r = ProbeRun(a.halvion, url, "--opt", "format:timeout=5000000").finish()
    expect_completed(r, "rtmp play")
    r.expect_pictures(ref, "rtmp play")
    log("-- seek")
    r = ProbeRun(a.halvion, url, "--seek", "2000@600").finish()
    expect_seek_landing(r, ref, 50, "rtmp seek")
    log("-- pause")
    r = ProbeRun(a.halvion, url, "--pause-at", "1000:1000").finish()
    expect_completed(r, "rtmp pause")
    r.expect_pictures(ref, "rtmp pause")
    expect_pause_gap(r, "rtmp pause")


def expect_pause_gap(r, label):
    """No picture is shown between the pause and the resume, and playing goes on after it."""
    pause = float([e for e in r.events if e["kind"] == "pause"][0]["t"])
    resume = float([e for e in r.events if e["kind"] == "resume"][0]["t"])
    # The request travels through the message thread: allow it half a second under load.
    during = [f for f in r.frames if pause + 0.5 < float(f["t"]) < resume]
    after = [f for f in r.frames if float(f["t"]) > resume]
    r.expect(not during, "%s: %d pictures shown while paused" % (label, len(during)))
    r.expect(len(after) > 10, "%s: playing did not go on after the resume" % label)


def expect_pictures_around_resume(r, ref, label):
    """Up to the pause the pictures are exactly ffmpeg's. After PLAY the server restarts where it
    paused, often inside a group of pictures, FFmpeg's RTSP client may lose a picture in flight
    across the PAUSE, and gst-rtsp-server drops buffers that are late when the machine is busy;
    pictures decoded after such a gap are concealed up to the next key frame. So after the resume
    the recognisable pictures must still be ffmpeg's in order, most of them recognisable, and the
    count within 3 of ffmpeg's."""
    pause = float([e for e in r.events if e["kind"] == "pause"][0]["t"])
    shown = [f for f in r.frames if f.get("repeat") != "1"]
    before = [f["md5"] for f in shown if float(f["t"]) <= pause]
    got = [f["md5"] for f in shown]
    r.expect(before == ref[:len(before)] and len(before) > 5,
             "%s: the %d pictures before the pause are not ffmpeg's first ones" % (label, len(before)))
    idx = [ref.index(m) for m in got if m in ref]
    r.expect(all(a < b for a, b in zip(idx, idx[1:])) and len(idx) >= len(ref) // 2,
             "%s: pictures are not ffmpeg's in order (as ffmpeg's #: %s)" % (
                 label, [ref.index(m) if m in ref else -1 for m in got]))
    r.expect(len(ref) - 3 <= len(got) <= len(ref),
             "%s: %d pictures shown for ffmpeg's %d" % (label, len(got), len(ref)))


def case_rtsp(a, work, srv):
    """RTSP (gst-rtsp-server) over TCP and UDP: plays ffmpeg's pictures to the end; a pause is
    sent to the server as RTSP PAUSE and playing resumes with PLAY."""
    clip = make_clip(work, "clip.mp4")
    ref = framemd5(clip)
    for transport, setup_re in (("tcp", r"REQ SETUP RTP/AVP/TCP"), ("udp", r"REQ SETUP RTP/AVP(/UDP)?;.*client_port")):
        label = "rtsp " + transport
        log("--", label)
        p, port, slog = srv.rtsp(clip, name="rtsp-" + transport)
        r = ProbeRun(a.halvion, "rtsp://127.0.0.1:%d/clip" % port, "--opt", "format:rtsp_transport=" + transport,
                     "--pause-at", "1000:1000").finish()
        expect_completed(r, label)
        expect_pictures_around_resume(r, ref, label)
        expect_pause_gap(r, label)
        reqs = [line for line in open(slog).read().splitlines() if line.startswith("REQ")]
        r.expect(any(re.match(setup_re, q) for q in reqs), "%s: no %s set-up: %s" % (label, transport, reqs))
        methods = [q.split()[1] for q in reqs]
        r.expect("PAUSE" in methods and "PLAY" in methods[methods.index("PAUSE"):],
                 "%s: the pause did not reach the server as PAUSE then PLAY: %s" % (label, methods))
        srv.kill(p)


STALL_TIMEOUT_S = 1.0


def stall_url(kind, port):
    return {"http": "http://127.0.0.1:%d/clip.mp4", "rtsp": "rtsp://127.0.0.1:%d/clip",
            "rtmp": "rtmp://127.0.0.1:%d/vod/clip.mp4"}[kind] % port


def case_stall_open(a, work, srv):
    """A server that accepts and never answers: with a 1 s time-out the engine reports an error
    within it; with the default (10 s) a stop while blocked is still prompt, and the error
    still comes by itself."""
    for kind in ("http", "rtsp", "rtmp"):
        _, port, _ = srv.stall(name="stall-" + kind)
        url = stall_url(kind, port)
        log("--", kind, "time-out")
        r = ProbeRun(a.halvion, url, "--opt", "format:rw_timeout=%d" % int(STALL_TIMEOUT_S * 1e6)).finish()
        r.ended_cleanly()
        errs = r.msg_times(FFP_MSG_ERROR)
        r.expect(r.result() == "error" and errs, "%s: no error from a silent server" % kind)
        # The engine allows every blocking call twice the time-out before cutting it off.
        r.expect(errs[0] <= 2 * STALL_TIMEOUT_S + 1.5, "%s: error only after %.2f s" % (kind, errs[0]))
        log("--", kind, "stop while blocked")
        r = ProbeRun(a.halvion, url, max_seconds=1.5).finish()
        r.ended_cleanly()
        r.expect(r.result() == "timeout" and not r.msg_times(FFP_MSG_ERROR),
                 "%s: expected the probe to give up before the default time-out" % kind)
        r.expect(r.wall < 5, "%s: release while blocked took until %.1f s" % (kind, r.wall))
    # Without any option a silent server still ends in an error (default time-out 10 s, each
    # blocking call allowed twice that); the three protocols wait side by side.
    log("-- default time-out")
    runs = {}
    for kind in ("http", "rtsp", "rtmp"):
        _, port, _ = srv.stall(name="stall-default-" + kind)
        runs[kind] = ProbeRun(a.halvion, stall_url(kind, port), max_seconds=40)
    for kind, run in runs.items():
        r = run.finish()
        r.ended_cleanly()
        errs = r.msg_times(FFP_MSG_ERROR)
        r.expect(r.result() == "error" and errs, "%s: no error from a silent server by default" % kind)
        r.expect(errs[0] <= 2 * 10 + 2.5, "%s: default time-out took %.1f s" % (kind, errs[0]))


def midstream_server(srv, work, kind, mode):
    """Starts the server for a mid-stream failure case; returns (url, the server process to stop
    after the first picture or None, pictures in the whole clip)."""
    if kind == "http":
        clip = make_clip(work, "clip.ts")
        n = os.path.getsize(clip) * 2 // 5
        p, port, _ = srv.http(work, mode=mode + "-after", nbytes=n, name="http-" + mode)
        return "http://127.0.0.1:%d/clip.ts" % port, None, 3 * FPS
    if kind.startswith("rtsp"):
        clip = make_clip(work, "clip.mp4")
        p, port, _ = srv.rtsp(clip, name="rtsp-%s-%s" % (kind, mode))
        return "rtsp://127.0.0.1:%d/clip" % port, p, 3 * FPS
    vod = os.path.join(work, "vod")
    os.makedirs(vod, exist_ok=True)
    # nginx sends an on-demand file well ahead of time: only a longer one is cut in the middle.
    make_clip(vod, "long.mp4", seconds=20)
    p, port, _ = srv.nginx_rtmp(vod, name="nginx-" + mode)
    return "rtmp://127.0.0.1:%d/vod/long.mp4" % port, p, 20 * FPS


KIND_OPTS = {"rtsp-tcp": ["--opt", "format:rtsp_transport=tcp"], "rtsp-udp": ["--opt", "format:rtsp_transport=udp"]}


def case_stall_midstream(a, work, srv):
    """The server goes silent in the middle (HTTP: stops sending after 40 %; RTSP and RTMP: the
    server process is stopped after the first picture): an error is reported once the time-out
    has passed and the queued pictures are shown; never a completion, never a hang."""
    for kind in ("http", "rtsp-tcp", "rtsp-udp", "rtmp"):
        row("stall " + kind, stall_midstream_row, a, work, srv, kind)


def stall_midstream_row(a, work, srv, kind):
    url, proc, total = midstream_server(srv, work, kind, "stall")
    run = ProbeRun(a.halvion, url, "--opt", "format:rw_timeout=%d" % int(STALL_TIMEOUT_S * 1e6),
                   *KIND_OPTS.get(kind, []), max_seconds=20)
    t_stall = 0.0
    if proc:
        run.wait_line("frame ", 15)
        srv.signal(proc, signal.SIGSTOP)
        t_stall = time.time() - run.t0
    r = run.finish()
    if proc:
        srv.kill(proc)
    r.ended_cleanly()
    errs = r.msg_times(FFP_MSG_ERROR)
    r.expect(r.result() == "error" and errs, "%s: a silent server did not end in an error" % kind)
    r.expect(not r.msg_times(FFP_MSG_COMPLETED), "%s: a stalled stream was reported complete" % kind)
    r.expect(0 < len(r.frames) < total, "%s: %d pictures: the stall was not in the middle" % (kind, len(r.frames)))
    # Queued media (at most the clip) plays out first, then the read that timed out is reported.
    r.expect(errs[0] - t_stall < 2 * STALL_TIMEOUT_S + 4 + 3, "%s: error only %.1f s after the stall" % (
        kind, errs[0] - t_stall))


def case_close_midstream(a, work, srv):
    """The server closes the connection in the middle (HTTP: after 40 % of the body; RTSP and
    RTMP: the server process is killed after the first picture): an error or a completion is
    reported, nothing hangs, nothing crashes."""
    for kind in ("http", "rtsp-tcp", "rtsp-udp", "rtmp"):
        row("close " + kind, close_midstream_row, a, work, srv, kind)


def close_midstream_row(a, work, srv, kind):
    url, proc, _ = midstream_server(srv, work, kind, "close")
    run = ProbeRun(a.halvion, url, "--opt", "format:rw_timeout=%d" % int(STALL_TIMEOUT_S * 1e6),
                   *KIND_OPTS.get(kind, []), max_seconds=15)
    if proc:
        run.wait_line("frame ", 15)
        srv.kill(proc)
    r = run.finish()
    r.ended_cleanly()
    r.expect(r.result() in ("error", "completed"), "%s: neither an error nor a completion" % kind)
    r.expect(len(r.frames) > 0, "%s: nothing was shown" % kind)
    r.expect(r.wall < 12, "%s: took %.1f s to notice the closed connection" % (kind, r.wall))


CASES = {
    "http": case_http,
    "hls": case_hls,
    "rtmp": case_rtmp,
    "rtsp": case_rtsp,
    "stall_open": case_stall_open,
    "stall_midstream": case_stall_midstream,
    "close_midstream": case_close_midstream,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--halvion", required=True)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    for tool in ("ffmpeg", "timeout"):
        if not shutil.which(tool):
            log("FAIL: %s is not installed" % tool)
            return 1
    work = tempfile.mkdtemp(prefix="halvion-streams-%s-" % a.case)
    srv = Servers(work)

    def on_term(signum, _frame):
        srv.stop_all()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    t0 = time.time()
    try:
        CASES[a.case](a, work, srv)
        log("PASS %s (%.1f s)" % (a.case, time.time() - t0))
        return 0
    except Fail as e:
        log("FAIL %s: %s" % (a.case, e))
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        srv.stop_all()
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log("work folder kept:", work)


if __name__ == "__main__":
    sys.exit(main())
