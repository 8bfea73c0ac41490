#!/usr/bin/env python3
"""Test HTTP server on 127.0.0.1 with byte ranges, plus misbehaving modes.

Prints "PORT <n>" once listening. Every request is logged to --log as
"<method> <path> <range header or ->". Exits by itself after --lifetime seconds
or when its parent goes away, so a killed test never leaves it behind.

Modes:
  normal           serve files under --root, honouring "Range: bytes=a-b"
  stall            accept connections and never send a byte
  stall-after N    send headers and the first N bytes of the body, then nothing
  close-after N    send headers (full length) and the first N bytes, then close
"""
import argparse
import os
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TYPES = {".mp4": "video/mp4", ".ts": "video/mp2t", ".m3u8": "application/vnd.apple.mpegurl", ".flv": "video/x-flv"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=".")
    ap.add_argument("--mode", default="normal", choices=["normal", "stall", "stall-after", "close-after"])
    ap.add_argument("--bytes", type=int, default=0)
    ap.add_argument("--log", default=None)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()
    stop = threading.Event()

    def log(line):
        if not args.log:
            return
        with log_lock, open(args.log, "a") as f:
            f.write(line + "\n")

    if args.mode == "stall":
        # Accepts and holds every connection; nothing is ever read or answered.
        srv = socket.socket()
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("127.0.0.1", 0))
        srv.listen(16)
        srv.settimeout(0.2)
        print("PORT", srv.getsockname()[1], flush=True)
        held = []
        start, parent = time.time(), os.getppid()
        while time.time() - start < args.lifetime and os.getppid() == parent:
            try:
                c, _ = srv.accept()
                held.append(c)
                log("ACCEPT - -")
            except socket.timeout:
                pass
        return

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_HEAD(self):
            self.serve(head=True)

        def do_GET(self):
            self.serve(head=False)

        def serve(self, head):
            rng = self.headers.get("Range")
            log("%s %s %s" % (self.command, self.path, rng or "-"))
            rel = self.path.split("?", 1)[0].lstrip("/")
            path = os.path.realpath(os.path.join(root, rel))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            start, end = 0, size - 1
            status = 200
            if rng:
                m = re.match(r"bytes=(\d*)-(\d*)$", rng.strip())
                if not m or (not m.group(1) and not m.group(2)):
                    self.send_error(416)
                    return
                if m.group(1):
                    start = int(m.group(1))
                    if m.group(2):
                        end = min(int(m.group(2)), size - 1)
                else:
                    start = max(0, size - int(m.group(2)))
                if start >= size or start > end:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
            length = end - start + 1
            self.send_response(status)
            self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(length))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.end_headers()
            if head:
                return
            limit = length
            if args.mode in ("stall-after", "close-after"):
                limit = max(0, min(length, args.bytes - start))
            with open(path, "rb") as f:
                f.seek(start)
                left = limit
                while left > 0:
                    chunk = f.read(min(65536, left))
                    if not chunk:
                        break
                    try:
                        self.wfile.write(chunk)
                    except OSError:
                        return
                    left -= len(chunk)
            try:
                self.wfile.flush()
            except OSError:
                return
            if limit < length:
                if args.mode == "stall-after":
                    # Keep the connection open and silent until the client gives up.
                    while not stop.is_set():
                        try:
                            self.connection.settimeout(0.2)
                            if not self.connection.recv(1):
                                break
                        except socket.timeout:
                            continue
                        except OSError:
                            break
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    httpd = Server(("127.0.0.1", 0), Handler)
    print("PORT", httpd.server_address[1], flush=True)
    parent = os.getppid()

    def watchdog():
        start = time.time()
        while time.time() - start < args.lifetime and os.getppid() == parent:
            time.sleep(0.2)
        stop.set()
        httpd.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    httpd.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    sys.exit(main())
