#!/usr/bin/env python3
"""Pagelark's unattended run beside curl -Z, wget2 and wget -i over pages that answer late.

One asyncio server listens on 127.0.0.2 to 127.0.0.(1 + hosts), every page answering after a
set delay (HTTP/1.1, connections kept alive). Each tool fetches the same list into a fresh
folder; the table gives the median wall time. With --slow-first, the first page of the list
comes from a host of its own that answers after that many seconds, the case where one slow
site must not hold up the pages after it.
"""
import argparse
import asyncio
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

from benchlists import make_list, write_peer_lists

BODY_ROW = b"<tr><td>row</td><td><a href=\"/x\">an item of a table</a></td></tr>\n"


def page_body(i, size):
    head = f"<html><head><title>Page {i}</title></head><body><table>\n".encode()
    rows = BODY_ROW * (size // len(BODY_ROW) + 1)
    return head + rows[:max(0, size - len(head))] + b"</table></body></html>\n"


class Server:
    """Serves GET /pNNNN on each address after `delay` seconds; /slow after `slow` seconds."""

    def __init__(self, addresses, port, delay, slow, size):
        self.addresses, self.port, self.delay, self.slow, self.size = (
            addresses, port, delay, slow, size)
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.requests = 0

    async def handle(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                line = head.split(b"\r\n", 1)[0].split()
                path = line[1].decode() if len(line) > 1 else "/"
                keep = b"connection: close" not in head.lower()
                self.requests += 1
                await asyncio.sleep(self.slow if path == "/slow" else self.delay)
                number = int(path[2:]) if path.startswith("/p") else 0
                body = page_body(number, self.size)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                             b"Content-Length: %d\r\n%s\r\n" % (
                                 len(body), b"" if keep else b"Connection: close\r\n") + body)
                await writer.drain()
                if not keep:
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    def run(self):
        asyncio.set_event_loop(self.loop)
        servers = [self.loop.run_until_complete(
            asyncio.start_server(self.handle, a, self.port, backlog=1024))
            for a in self.addresses]
        self.ready.set()
        self.loop.run_forever()
        for s in servers:
            s.close()

    def start(self):
        threading.Thread(target=self.run, daemon=True).start()
        self.ready.wait()

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)


def timed(argv, env, out, expected):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    status = subprocess.run(argv, env=env, cwd=out, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    written = len(os.listdir(out))
    if written != expected:
        raise SystemExit(f"{argv[0]} wrote {written} of {expected} files (status {status})")
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--hosts", type=int, default=20)
    parser.add_argument("--delay-ms", type=float, default=50)
    parser.add_argument("--page-size", type=int, default=4096)
    parser.add_argument("--slow-first", type=float, default=0,
                        help="seconds the first page's own host takes (0: no such page)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tools", default="pagelark,curl,wget2,wget")
    parser.add_argument("--compare", metavar="BUILD",
                        help="another build folder whose pagelark is timed in the same runs")
    args = parser.parse_args()

    pagelark = os.path.abspath(os.path.join(args.build, "bin", "pagelark"))
    pagelark_sites = os.path.abspath(os.path.join(args.build, "bin", "pagelark-sites"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY") and "proxy" not in k.lower()}
    addresses = [f"127.0.0.{2 + i}" for i in range(args.hosts)]
    slow_address = f"127.0.0.{2 + args.hosts}"
    port = 18080
    server = Server(addresses + [slow_address], port, args.delay_ms / 1000, args.slow_first,
                    args.page_size)
    server.start()

    work = tempfile.mkdtemp(prefix="pagelark-latency-")
    os.chmod(work, 0o755)
    urls = [f"http://{addresses[i % args.hosts]}:{port}/p{i:04d}" for i in range(args.pages)]
    names = [f"p{i:04d}.html" for i in range(args.pages)]
    if args.slow_first:
        urls[0] = f"http://{slow_address}:{port}/slow"
    out = os.path.join(work, "out")
    outputs = [os.path.join(out, n) for n in names]
    folder = make_list(pagelark_sites, os.path.join(work, "list"),
                       [(u, o, False) for u, o in zip(urls, outputs)])
    program = os.path.join(folder, "pagelark")
    os.symlink(pagelark, program)
    if args.compare:
        # The other build runs the same list, from a link of its own beside it.
        compared = os.path.join(folder, "pagelark-compared")
        os.symlink(os.path.abspath(os.path.join(args.compare, "bin", "pagelark")), compared)
    url_list, curl_config = write_peer_lists(work, urls, outputs)

    commands = {
        "pagelark /Q": [program, "/Q"],
        "curl -Z --parallel-max 50 -K": ["curl", "-s", "-Z", "--parallel-max", "50", "-K",
                                         curl_config],
        "wget2 (default threads)": ["wget2", "-q", "--no-robots", "-i",
                                    url_list],
        "wget -i": ["wget", "-q", "-i", url_list],
    }
    if args.compare:
        commands[f"pagelark /Q ({args.compare})"] = [compared, "/Q"]
    wanted = args.tools.split(",")
    chosen = {n: a for n, a in commands.items() if n.split()[0] in wanted
              and shutil.which(a[0])}
    times = {name: [] for name in chosen}
    for _ in range(args.runs):
        for name, argv in chosen.items():
            times[name].append(timed(argv, env, out, args.pages))
    server.stop()
    shutil.rmtree(work, ignore_errors=True)

    print(f"{args.pages} pages of about {args.page_size} bytes over {args.hosts} loopback "
          f"addresses, each answering after {args.delay_ms:g} ms"
          + (f"; the first page from a host answering after {args.slow_first:g} s"
             if args.slow_first else "")
          + f"; median of {args.runs} runs, {os.cpu_count()} cores")
    print()
    print("| | wall time |")
    print("|---|---|")
    for name, t in times.items():
        print(f"| `{name}` | {statistics.median(t):.2f} s |")
    if "pagelark /Q" in times and "curl -Z --parallel-max 50 -K" in times:
        ratio = (statistics.median(times["pagelark /Q"]) /
                 statistics.median(times["curl -Z --parallel-max 50 -K"]))
        print()
        print(f"pagelark / curl -Z: {ratio:.2f}")


if __name__ == "__main__":
    main()
