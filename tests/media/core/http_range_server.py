#!/usr/bin/env python3
"""Serves a directory on 127.0.0.1 for the engine tests, with byte ranges.

Prints "PORT <n>" once listening. Modes:
  --stall            accept connections and never answer
  --stall-after N    answer normally but stop sending (keeping the connection) after N body bytes
The server ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import os
import re
import socket
import socketserver
import sys
import threading
import time


def make_handler(root, stall_after):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def send_head(self):
            path = self.translate_path(self.path)
            if os.path.isdir(path):
                return super().send_head()
            try:
                f = open(path, "rb")
            except OSError:
                self.send_error(404)
                return None
            size = os.fstat(f.fileno()).st_size
            start, end = 0, size - 1
            rng = self.headers.get("Range")
            m = re.match(r"bytes=(\d*)-(\d*)$", rng or "")
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    if m.group(2):
                        end = min(int(m.group(2)), size - 1)
                else:
                    start = max(0, size - int(m.group(2)))
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.end_headers()
                    f.close()
                    return None
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            else:
                self.send_response(200)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(end - start + 1))
            self.end_headers()
            f.seek(start)
            self.remaining = end - start + 1
            return f

        def copyfile(self, source, outputfile):
            remaining = getattr(self, "remaining", None)
            sent = 0
            while remaining is None or remaining > 0:
                n = 65536 if remaining is None else min(65536, remaining)
                if stall_after >= 0:
                    n = min(n, max(0, stall_after - sent))
                    if n == 0:
                        time.sleep(3600)
                        return
                chunk = source.read(n)
                if not chunk:
                    break
                outputfile.write(chunk)
                sent += len(chunk)
                if remaining is not None:
                    remaining -= len(chunk)

        def log_message(self, *args):
            pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--stall", action="store_true")
    ap.add_argument("--stall-after", type=int, default=-1)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()

    if args.stall:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        print("PORT %d" % s.getsockname()[1], flush=True)
        held = []
        s.settimeout(0.5)
        end = time.time() + args.lifetime
        while time.time() < end:
            try:
                c, _ = s.accept()
                held.append(c)
            except socket.timeout:
                pass
        return 0

    srv = Server(("127.0.0.1", 0), make_handler(args.root, args.stall_after))
    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Timer(args.lifetime, srv.shutdown).start()
    srv.serve_forever(poll_interval=0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
