#!/usr/bin/env python3
"""Finds the flashes in a window grab and the beeps in a sound grab and pairs them.

Inputs are ffmpeg's metadata=print / ametadata=print files of the two grabs, whose time stamps
(after settb=AVTB) are wall-clock microseconds, so both share one clock.
  video: lavfi.signalstats.YAVG per grabbed picture
  audio: lavfi.astats.Overall.RMS_level (dB) per 5 ms block
Prints one line per flash and its nearest beep, then "median offset N ms" (beep minus flash,
positive when the sound is late) and "pairs N".
The median offset is judged, since single pictures of a software renderer on a busy machine
come late by up to ~150 ms: the sound may trail the picture by --lag-ms (default one frame +
60 ms for the sink's latency estimate) and lead it by --lead-ms (default one frame + 120 ms,
which also covers presenting a picture through software GL and Xvfb).
Exit status: 0 when the median is inside and no flash came while paused (with --strict, also
every flash has a beep and every beep a flash), 1 when not, 2 when the grabs hold too little.
Options: --min-pairs N, --strict, --quiet-from S --quiet-to S (wall-clock seconds:
no flash may start inside), --after S (ignore events before), --before S (and after),
--audio-latency-ms L (the sink's latency: added to the monitor's beep times).
"""
import argparse
import re
import sys

PTS = re.compile(r"^frame:\s*\d+\s+pts:\s*(-?\d+)")
VALUE = re.compile(r"^lavfi\.[A-Za-z0-9_.]+=(\S+)")


def read_series(path):
    series, pts = [], None
    with open(path) as f:
        for line in f:
            m = PTS.match(line)
            if m:
                pts = int(m.group(1)) / 1e6
                continue
            m = VALUE.match(line)
            if m and pts is not None:
                text = m.group(1)
                value = float("-inf") if text in ("-inf", "nan") else float(text)
                series.append((pts, value))
                pts = None
    series.sort()
    return series


def rising_edges(series, low, high, hold_s):
    """Times where the value crosses above `high` after staying below `low` for hold_s."""
    edges, quiet_since, armed = [], None, False
    for t, v in series:
        if v < low:
            if quiet_since is None:
                quiet_since = t
            if t - quiet_since >= hold_s:
                armed = True
        elif v > high and armed:
            edges.append(t)
            armed, quiet_since = False, None
        else:
            quiet_since = None
    return edges


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("video")
    ap.add_argument("audio")
    ap.add_argument("--lag-ms", type=float, default=93.0)
    ap.add_argument("--lead-ms", type=float, default=153.0)
    ap.add_argument("--strict", action="store_true")
    ap.add_argument("--audio-latency-ms", type=float, default=0.0)
    ap.add_argument("--min-pairs", type=int, default=3)
    ap.add_argument("--quiet-from", type=float)
    ap.add_argument("--quiet-to", type=float)
    ap.add_argument("--after", type=float, default=float("-inf"))
    ap.add_argument("--before", type=float, default=float("inf"))
    a = ap.parse_args()

    video = read_series(a.video)
    audio = read_series(a.audio)
    if len(video) < 10 or len(audio) < 10:
        print("too few grabbed pictures (%d) or sound blocks (%d)" % (len(video), len(audio)))
        return 2
    lumas = sorted(v for _, v in video)
    dark = lumas[len(lumas) // 10]
    bright = lumas[-1]
    if bright - dark < 60:
        print("no flash in the grab (luma %.1f..%.1f)" % (dark, bright))
        return 2
    # A flash: the picture's mean luma rises past the middle between black and white after
    # a darker picture; a beep: the level rises past -30 dB after at least 0.3 s of silence.
    # Only where both grabs ran (with 0.5 s to spare), so neither half of a pair is cut off.
    mid = (dark + bright) / 2
    lo = max(a.after, video[0][0] + 0.5, audio[0][0] + 0.5)
    hi = min(a.before, video[-1][0] - 0.5, audio[-1][0] - 0.5)
    flashes = [t for t in rising_edges(video, mid, mid, 0.0) if lo <= t <= hi]
    # The monitor gets a block when the sink renders it, the sink's latency before it is heard.
    lat = a.audio_latency_ms / 1000.0
    all_beeps = [t + lat for t in rising_edges(audio, -50.0, -30.0, 0.3)]
    beeps = [t for t in all_beeps if lo <= t <= hi]
    print("flashes %d, beeps %d (luma %.1f..%.1f)" % (len(flashes), len(beeps), dark, bright))

    ok = True
    if a.quiet_from is not None:
        inside = [t for t in flashes if a.quiet_from <= t <= a.quiet_to]
        if inside:
            print("flash while paused at %s" % ", ".join("%.3f" % t for t in inside))
            ok = False

    offsets, unpaired = [], 0
    for f in flashes:
        near = min(all_beeps, key=lambda b: abs(b - f)) if all_beeps else None
        if near is None or abs(near - f) > 0.5:
            print("flash at %.3f: no beep" % f)
            unpaired += 1
            continue
        offsets.append(near - f)
        print("flash at %.3f: beep %+.1f ms" % (f, (near - f) * 1000))
    # A beep near either end may have its flash just outside the judged span.
    for b in (b for b in beeps if lo + 0.5 <= b <= hi - 0.5):
        if not flashes or min(abs(b - f) for f in flashes) > 0.5:
            print("beep at %.3f: no flash" % b)
            unpaired += 1
    if a.strict and unpaired:
        ok = False
    if offsets:
        s = sorted(offsets)
        median = s[len(s) // 2]
        inside = -a.lead_ms / 1000.0 <= median <= a.lag_ms / 1000.0
        print("median offset %.0f ms%s" % (median * 1000, "" if inside else " (outside -%.0f..+%.0f ms)" % (a.lead_ms, a.lag_ms)))
        ok = ok and inside
    print("pairs %d" % len(offsets))
    if len(offsets) < a.min_pairs:
        print("fewer than %d pairs" % a.min_pairs)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
