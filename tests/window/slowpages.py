#!/usr/bin/env python3
"""A web server on loopback for the window tests, whose pages come when the test says.

  slowpages.py PORTFILE RELEASEDIR

writes the port it listens on to PORTFILE, then answers
  /slow/NAME...   once the file RELEASEDIR/release-NAME exists (at most 60 s), with "page NAME"
  /busy...        503 with Retry-After: 2 the first time, then "busy page"
"""
import http.server
import os
import sys
import threading
import time

port_file, release_dir = sys.argv[1], sys.argv[2]
busy_seen = set()
lock = threading.Lock()


class Pages(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) > 2 and parts[1] == "slow":
            release = os.path.join(release_dir, "release-" + parts[2])
            until = time.monotonic() + 60
            while not os.path.exists(release) and time.monotonic() < until:
                time.sleep(0.05)
            self.answer(200, ("page %s" % parts[2]).encode())
        elif parts[1] == "busy":
            with lock:
                first = self.path not in busy_seen
                busy_seen.add(self.path)
            if first:
                self.answer(503, b"busy", [("Retry-After", "2")])
            else:
                self.answer(200, b"busy page")
        else:
            self.answer(404, b"no such page")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
