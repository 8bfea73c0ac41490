#!/usr/bin/env python3
"""Times a player from outside, by what reaches the screen (for scripts/bench-playback.sh).

A patch of the X display is grabbed with ffmpeg's x11grab at a high frame rate; each grabbed
frame is time-stamped as it arrives. The benchmark fixtures are covered in noise, so a patch
showing the picture has nearly every pixel differ from its neighbour, while an empty window, a
uniform background, text or a logo do not.

  screen_timing.py locate  TIMEOUT -- CMD...   centre "x y" of the window where the picture shows
  screen_timing.py first   X Y TIMEOUT -- CMD...
      ms from process start to the first of three successive grabbed frames showing the
      picture, and the process's CPU ms at that moment: "first_ms=.. cpu_ms=.."
  screen_timing.py play    SECONDS W H SETTLE TIMEOUT -- CMD...
      starts CMD, sizes its window to W x H, waits for the picture and SETTLE more seconds,
      then grabs SECONDS at 60 fps: distinct pictures per second on screen and the
      process's CPU ms per distinct picture: "pictures_per_s=.. cpu_ms_per_picture=.."
  screen_timing.py rest    SECONDS KEY TIMEOUT -- CMD...
      starts CMD, waits for the picture, presses KEY in its window ("-": none), then the
      process's CPU over SECONDS in % of one core: "rest_cpu_percent=.."
"""
import os
import signal
import subprocess
import sys
import time

PATCH = 64  # side of the grabbed square
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000.0 / TICK
    except (OSError, IndexError, ValueError):
        return float("nan")


def noisy(frame):
    """True when many horizontally adjacent pixels differ: the noise-covered picture."""
    differing = total = 0
    for row in range(0, PATCH, 2):
        line = frame[row * PATCH:(row + 1) * PATCH]
        for a, b in zip(line, line[1:]):
            total += 1
            if abs(a - b) > 2:
                differing += 1
    return differing > total * 0.3


class Grabber:
    """x11grab of a PATCH x PATCH square at (x, y), grey, to a pipe."""

    def __init__(self, x, y, fps):
        display = os.environ["DISPLAY"]
        self.proc = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-v", "error", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", str(fps), "-video_size", f"{PATCH}x{PATCH}", "-i", f"{display}+{x},{y}",
             "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-flush_packets", "1", "-"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def frame(self):
        need = PATCH * PATCH
        data = b""
        while len(data) < need:
            chunk = self.proc.stdout.read(need - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start(cmd):
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def window_of(pid):
    """Geometry (x, y, w, h) of the largest visible window of pid, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    best = None
    for wid in out:
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                             capture_output=True, text=True).stdout
        v = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        try:
            g = (int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"]), wid)
        except (KeyError, ValueError):
            continue
        if best is None or g[2] * g[3] > best[2] * best[3]:
            best = g
    return best


def wait_window(proc, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end and proc.poll() is None:
        g = window_of(proc.pid)
        if g and g[2] > 100 and g[3] > 100:
            return g
        time.sleep(0.05)
    return None


def wait_picture(grabber, timeout, proc=None):
    """Monotonic time of the first of three successive noisy frames, or None."""
    end = time.monotonic() + timeout
    run = 0
    first = None
    while time.monotonic() < end:
        f = grabber.frame()
        now = time.monotonic()
        if f is None:
            return None
        if noisy(f):
            if run == 0:
                first = now
            run += 1
            if run == 3:
                return first
        else:
            run = 0
        if proc is not None and proc.poll() is not None:
            return None
    return None


def patch_origin(g):
    # The middle of the window, a little above it: clear of any bar along the bottom.
    x, y, w, h = g[:4]
    return x + w // 2 - PATCH // 2, y + h * 2 // 5 - PATCH // 2


def locate(timeout, cmd):
    proc = start(cmd)
    try:
        g = wait_window(proc, timeout)
        if not g:
            return "n/a"
        # The window may still move (full screen and back) before its picture shows.
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            g = window_of(proc.pid) or g
            x, y = patch_origin(g)
            grab = Grabber(x, y, 30)
            seen = wait_picture(grab, 3, proc)
            grab.stop()
            if seen is not None and window_of(proc.pid)[:4] == g[:4]:
                return f"{x} {y}"
        return "n/a"
    finally:
        stop(proc)


def first(x, y, timeout, cmd):
    grab = Grabber(x, y, 100)
    # The grabber runs before the player starts, and the patch is clear of any earlier
    # player's window (the X server closes it only after that process has gone).
    clear = 0
    end = time.monotonic() + 20
    while clear < 3:
        f = grab.frame()
        if f is None or time.monotonic() > end:
            grab.stop()
            return "first_ms=n/a cpu_ms=n/a"
        clear = 0 if noisy(f) else clear + 1
    t0 = time.monotonic()
    proc = start(cmd)
    try:
        seen = wait_picture(grab, timeout)
        cpu = cpu_ms(proc.pid)
        if seen is None:
            return "first_ms=n/a cpu_ms=n/a"
        return f"first_ms={(seen - t0) * 1000:.0f} cpu_ms={cpu:.0f}"
    finally:
        grab.stop()
        stop(proc)


def play(seconds, w, h, settle, timeout, cmd):
    proc = start(cmd)
    try:
        g = wait_window(proc, timeout)
        if not g:
            return "pictures_per_s=n/a cpu_ms_per_picture=n/a"
        if (g[2], g[3]) != (w, h):
            subprocess.run(["xdotool", "windowsize", g[4], str(w), str(h)], capture_output=True)
            end = time.monotonic() + 10
            while time.monotonic() < end:
                g = window_of(proc.pid) or g
                if (g[2], g[3]) == (w, h):
                    break
                time.sleep(0.05)
        x, y = patch_origin(g)
        grab = Grabber(x, y, 60)
        if wait_picture(grab, timeout, proc) is None:
            grab.stop()
            return "pictures_per_s=n/a cpu_ms_per_picture=n/a"
        end = time.monotonic() + settle
        while time.monotonic() < end and grab.frame() is not None:
            pass
        last = grab.frame()
        c0, t0 = cpu_ms(proc.pid), time.monotonic()
        distinct = 0
        while time.monotonic() - t0 < seconds:
            f = grab.frame()
            if f is None:
                break
            if f != last:
                distinct += 1
            last = f
        c1, t1 = cpu_ms(proc.pid), time.monotonic()
        grab.stop()
        rate = distinct / (t1 - t0)
        per = (c1 - c0) / distinct if distinct else float("nan")
        return f"pictures_per_s={rate:.1f} cpu_ms_per_picture={per:.1f}"
    finally:
        stop(proc)


def rest(seconds, key, timeout, cmd):
    """CPU of a player showing its picture without change: % of one core over SECONDS."""
    proc = start(cmd)
    try:
        g = wait_window(proc, timeout)
        if not g:
            return "rest_cpu_percent=n/a"
        x, y = patch_origin(g)
        grab = Grabber(x, y, 30)
        seen = wait_picture(grab, timeout, proc)
        grab.stop()
        if seen is None:
            return "rest_cpu_percent=n/a"
        if key != "-":
            subprocess.run(["xdotool", "key", "--window", g[4], key], capture_output=True)
        # Settled: whatever the first picture or the key started has ended.
        time.sleep(1)
        c0, t0 = cpu_ms(proc.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_ms(proc.pid), time.monotonic()
        return f"rest_cpu_percent={(c1 - c0) / (t1 - t0) / 10:.1f}"
    finally:
        stop(proc)


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    i = argv.index("--")
    args, cmd = argv[1:i], argv[i + 1:]
    mode = args[0]
    if mode == "locate":
        print(locate(float(args[1]), cmd))
    elif mode == "first":
        print(first(int(args[1]), int(args[2]), float(args[3]), cmd))
    elif mode == "rest":
        print(rest(float(args[1]), args[2], float(args[3]), cmd))
    elif mode == "play":
        print(play(float(args[1]), int(args[2]), int(args[3]), float(args[4]), float(args[5]), cmd))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
