#!/usr/bin/python3
"""Test RTSP server on 127.0.0.1 (gst-rtsp-server): serves an MP4 file (H.264 + AAC) at /clip.

Prints "PORT <n>" once listening; logs each client request (OPTIONS, DESCRIBE, SETUP with its
transport, PLAY, PAUSE, TEARDOWN) to stdout as "REQ <method> [detail]". Exits after --lifetime
seconds or when its parent goes away.
"""
import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--file", required=True)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    Gst.init(None)
    loop = GLib.MainLoop()

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # qtdemux hands out AVC/AU-aligned H.264 and raw AAC, which the payloaders take as they are.
    factory.set_launch(
        "( filesrc location=\"%s\" ! qtdemux name=d "
        "d.video_0 ! queue ! rtph264pay name=pay0 pt=96 config-interval=-1 "
        "d.audio_0 ! queue ! rtpmp4gpay name=pay1 pt=97 )" % args.file.replace('"', "")
    )
    factory.set_shared(False)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
    server.get_mount_points().add_factory("/clip", factory)

    def say(*words):
        print(*words, flush=True)

    def on_client(_server, client):
        for sig, name in (
            ("options-request", "OPTIONS"),
            ("describe-request", "DESCRIBE"),
            ("play-request", "PLAY"),
            ("pause-request", "PAUSE"),
            ("teardown-request", "TEARDOWN"),
        ):
            client.connect(sig, lambda _c, _ctx, n=name: say("REQ", n))

        def on_setup(_c, ctx):
            tr = ctx.request.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
            say("REQ", "SETUP", tr[1] if tr and tr[0] == GstRtsp.RTSPResult.OK else "-")

        client.connect("setup-request", on_setup)
        client.connect("closed", lambda _c: say("REQ", "CLOSED"))

    server.connect("client-connected", on_client)
    if server.attach(None) == 0:
        say("ERROR attach")
        return 1
    say("PORT", server.get_bound_port())

    parent = os.getppid()
    left = [args.lifetime]

    def tick():
        left[0] -= 0.2
        if left[0] <= 0 or os.getppid() != parent:
            loop.quit()
            return False
        return True

    GLib.timeout_add(200, tick)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
