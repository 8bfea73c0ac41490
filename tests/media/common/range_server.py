#!/usr/bin/env python3
"""HTTP server with byte ranges on 127.0.0.1 for the engine and I/O layer tests.

Prints "PORT <n>" once listening. After every request and every stop it rewrites the
--stats file (atomically, when given) with lines "requests N", "body_bytes N", "stalled N",
"drops N" and "last_range_start N". Modes:
  --stall          accept connections and never answer
  --drop-after N   the first GET closes the connection after N body bytes
  --stall-after N  every GET stops sending (keeping the connection) after N body bytes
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

lock = threading.Lock()
stats = {"requests": 0, "body_bytes": 0, "stalled": 0, "drops": 0, "last_range_start": -1}


def write_stats(path):
    if not path:
        return
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        for k, v in stats.items():
            f.write("%s %d\n" % (k, v))
    os.replace(tmp, path)


def make_handler(root, args):
    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def send_head(self):
            path = self.translate_path(self.path)
            try:
                f = open(path, "rb")
            except OSError:
                self.send_error(404, args.reason or None)
                return None
            size = os.fstat(f.fileno()).st_size
            start, end = 0, size - 1
            m = re.match(r"bytes=(\d*)-(\d*)$", self.headers.get("Range") or "")
            with lock:
                stats["requests"] += 1
                stats["last_range_start"] = int(m.group(1)) if m and m.group(1) else 0
                write_stats(args.stats)
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    if m.group(2):
                        end = min(int(m.group(2)), size - 1)
                else:  # the last N bytes
                    start = max(0, size - int(m.group(2)))
                if start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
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
            limit = -1
            drop = False
            with lock:
                if args.drop_after >= 0 and stats["drops"] == 0:
                    stats["drops"] = 1
                    limit, drop = args.drop_after, True
            if args.stall_after >= 0:
                limit = args.stall_after
            sent = 0
            while self.remaining > 0:
                n = min(65536, self.remaining)
                if limit >= 0:
                    n = min(n, limit - sent)
                if n <= 0:
                    if drop:
                        self.close_connection = True
                        return
                    with lock:
                        stats["stalled"] += 1
                        write_stats(args.stats)
                    time.sleep(args.lifetime)  # holds the connection; the thread dies with the server
                    return
                chunk = source.read(n)
                if not chunk:
                    break
                try:
                    outputfile.write(chunk)
                    outputfile.flush()
                except OSError:
                    return
                sent += len(chunk)
                self.remaining -= len(chunk)
                with lock:
                    stats["body_bytes"] += len(chunk)
                    write_stats(args.stats)

        def log_message(self, *a):
            pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def hold_connections(lifetime):
    """Accepts and holds every connection without reading or answering, for lifetime seconds."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    print("PORT %d" % s.getsockname()[1], flush=True)
    held = []
    s.settimeout(0.5)
    end = time.time() + lifetime
    while time.time() < end:
        try:
            c, _ = s.accept()
            held.append(c)
        except socket.timeout:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--stats", default="")
    ap.add_argument("--stall", action="store_true")
    ap.add_argument("--reason", default="", help="reason phrase of the 404 answers (escapes as \\e)")
    ap.add_argument("--drop-after", type=int, default=-1)
    ap.add_argument("--stall-after", type=int, default=-1)
    ap.add_argument("--lifetime", type=float, default=100)
    args = ap.parse_args()
    args.reason = args.reason.replace("\\e", "\x1b")
    if args.stall:
        hold_connections(args.lifetime)
        return 0
    write_stats(args.stats)
    srv = Server(("127.0.0.1", 0), make_handler(args.root, args))
    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Timer(args.lifetime, srv.shutdown).start()
    srv.serve_forever(poll_interval=0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
