#!/usr/bin/env python3
"""Pagelark's unattended run beside wget -i and curl -K, all over loopback from one nginx.

Prints a table: median wall time for 1,000 small pages (source, stripped, wget, curl) and the
ratios; peak memory for one 50 MB page as a multiple of its size; CPU used while a page takes
10 s to answer; time from start to the first request; and the stripping benchmark if built.
"""
import argparse
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time

from benchlists import make_list, write_peer_lists


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise SystemExit(f"nothing listens on port {port}")


def start_nginx(work, root, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log stderr error;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    default_type text/html;
    sendfile on;
    keepalive_requests 100000;
    client_body_temp_path {work}/client;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
""")
    user = ["-g", "user root;"] if os.geteuid() == 0 else []
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work] + user)
    wait_for_port(port)
    return process


def program_env():
    """The environment the timed programs run in: no display, no proxy."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTPS_PROXY")}
    env["no_proxy"] = "*"
    return env


def served_folder(prefix):
    """A fresh work folder that nginx's workers may read, and its www/ for the pages; returns
    both paths."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.chmod(work, 0o755)
    root = os.path.join(work, "www")
    os.makedirs(root)
    return work, root


def page_text(i, size):
    row = f"<tr><td class=\"n\">{i}</td><td><a href=\"/item/{i}\">Item {i}</a></td></tr>\n"
    body = (row * (size // len(row) + 1))[:size]
    return f"<html>\n<head><title>Page {i}</title></head>\n<body><table>\n{body}</table></body>\n</html>\n"


def write_pages(root, names, size, text=page_text):
    """Writes the page `text(i, size)` under each name in `names` into the served folder."""
    for i, name in enumerate(names):
        with open(os.path.join(root, name), "w") as f:
            f.write(text(i, size))


def run_measured(argv, env=None):
    """Runs argv to its end; returns (wall seconds, user+sys CPU seconds, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_memory(argv, env):
    """Peak resident size of argv in bytes, read by GNU time: wait4() on a child of this
    Python would count the interpreter's own pages from before its exec."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            check=True)
    return int(result.stderr.strip().splitlines()[-1]) * 1024


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


class LateHandler(http.server.BaseHTTPRequestHandler):
    delay = 10.0
    arrivals = []

    def do_GET(self):
        LateHandler.arrivals.append(time.perf_counter())
        time.sleep(self.delay)
        body = b"late page"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_python_server(delay):
    LateHandler.delay = delay
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LateHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each tool (default: 7)")
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--page-size", type=int, default=4096)
    parser.add_argument("--compare", metavar="BUILD",
                        help="another build folder whose pagelark is timed beside, interleaved "
                             "(an earlier version: before and after in one run)")
    args = parser.parse_args()

    pagelark = os.path.abspath(os.path.join(args.build, "bin", "pagelark"))
    pagelark_sites = os.path.abspath(os.path.join(args.build, "bin", "pagelark-sites"))
    env = program_env()

    work, root = served_folder("pagelark-bench-")
    names = [f"p{i:04d}.html" for i in range(args.pages)]
    write_pages(root, names, args.page_size)
    big_size = 50 * 1000 * 1000
    with open(os.path.join(root, "big.html"), "w") as f:
        f.write(page_text(0, big_size))
    big_size = os.path.getsize(os.path.join(root, "big.html"))

    port = free_port()
    nginx = start_nginx(work, root, port)
    try:
        base = f"http://127.0.0.1:{port}/"
        urls = [base + n for n in names]
        out = os.path.join(work, "out")
        raw_list = make_list(pagelark_sites, os.path.join(work, "raw"),
                             [(u, os.path.join(out, n), False) for u, n in zip(urls, names)])
        strip_list = make_list(pagelark_sites, os.path.join(work, "strip"),
                               [(u, os.path.join(out, n), True) for u, n in zip(urls, names)])
        for folder in (raw_list, strip_list):
            os.symlink(pagelark, os.path.join(folder, "pagelark"))
        if args.compare:
            other_list = make_list(pagelark_sites, os.path.join(work, "other"),
                                   [(u, os.path.join(out, n), False) for u, n in zip(urls, names)])
            os.symlink(os.path.abspath(os.path.join(args.compare, "bin", "pagelark")),
                       os.path.join(other_list, "pagelark"))
        # The lists whose last results a replacing row forgets, the compared build's too.
        stateful = [raw_list, strip_list] + ([other_list] if args.compare else [])
        url_list, curl_config = write_peer_lists(work, urls, [os.path.join(out, n) for n in names])

        commands = {
            "pagelark /Q (source)": [os.path.join(raw_list, "pagelark"), "/Q"],
            "pagelark /Q (StripHTML)": [os.path.join(strip_list, "pagelark"), "/Q"],
            "wget -q -i": ["wget", "-q", "-i", url_list, "-P", out],
            "curl -s -K": ["curl", "-s", "-K", curl_config],
        }
        # A cron run replaces every file each time: the same lists again over the files of the
        # run before (wget would add new names beside them, so it is left out).
        # Pagelark asks for an unchanged page only if it changed (nginx sends validators): the
        # replacing rows forget what the run before found, so that every page comes whole; the
        # last row keeps it, as a second cron run over unchanged pages does.
        unchanged = "pagelark /Q (source), a second run over unchanged pages"
        replacing = {
            "pagelark /Q (source), replacing": commands["pagelark /Q (source)"],
            "curl -s -K, replacing": commands["curl -s -K"],
            unchanged: commands["pagelark /Q (source)"],
        }
        if args.compare:
            commands["compared build: pagelark /Q (source)"] = [
                os.path.join(other_list, "pagelark"), "/Q"]
            replacing["compared build: pagelark /Q (source), replacing"] = commands[
                "compared build: pagelark /Q (source)"]
        times = {name: [] for name in list(commands) + list(replacing)}
        for _ in range(args.runs):
            for name, argv in list(commands.items()) + list(replacing.items()):
                fresh(out)
                if name in replacing:
                    run_measured(argv, env)  # the files of the run before,
                    os.sync()  # on disk, as they are when cron comes round again
                    if name != unchanged:
                        for folder in stateful:
                            state = os.path.join(folder, "pagelark.mdb-state")
                            if os.path.exists(state):
                                os.unlink(state)
                wall, _, rc = run_measured(argv, env)
                if rc != 0:
                    raise SystemExit(f"{name} failed with status {rc}")
                if len(os.listdir(out)) != args.pages:
                    raise SystemExit(f"{name} wrote {len(os.listdir(out))} files")
                times[name].append(wall)
        median = {name: statistics.median(t) for name, t in times.items()}

        # One 50 MB page, source and stripped.
        memory = {}
        for strip in (False, True):
            folder = make_list(pagelark_sites, os.path.join(work, f"big{int(strip)}"),
                               [(base + "big.html", os.path.join(work, f"big{int(strip)}.txt"),
                                 strip)])
            os.symlink(pagelark, os.path.join(folder, "pagelark"))
            peaks = [peak_memory([os.path.join(folder, "pagelark"), "/Q"], env)
                     for _ in range(3)]
            memory[strip] = statistics.median(peaks)

        # A page that answers after 10 s; and the time to the first request.
        late = start_python_server(10.0)
        folder = make_list(pagelark_sites, os.path.join(work, "late"),
                           [(f"http://127.0.0.1:{late.server_port}/late",
                             os.path.join(work, "late.txt"), False)])
        os.symlink(pagelark, os.path.join(folder, "pagelark"))
        wait_wall, wait_cpu, _ = run_measured([os.path.join(folder, "pagelark"), "/Q"], env)
        late.shutdown()

        quick = start_python_server(0.0)
        folder = make_list(pagelark_sites, os.path.join(work, "first"),
                           [(f"http://127.0.0.1:{quick.server_port}/first",
                             os.path.join(work, "first.txt"), False)])
        os.symlink(pagelark, os.path.join(folder, "pagelark"))
        startups = []
        for _ in range(max(args.runs, 10)):
            LateHandler.arrivals.clear()
            start = time.perf_counter()
            subprocess.run([os.path.join(folder, "pagelark"), "/Q"], env=env, check=True)
            startups.append(LateHandler.arrivals[0] - start)
        quick.shutdown()
    finally:
        nginx.terminate()
        nginx.wait()

    cores = os.cpu_count()
    print(f"Machine: {cores} cores; {args.pages} pages of {args.page_size} bytes, "
          f"median of {args.runs} runs each, nginx on 127.0.0.1")
    print()
    print("| run | median wall time | per page |")
    print("|---|---|---|")
    for name, seconds in median.items():
        print(f"| {name} | {seconds * 1000:.0f} ms | {seconds / args.pages * 1000:.3f} ms |")
    print()
    wget, curl = median["wget -q -i"], median["curl -s -K"]
    for name in ("pagelark /Q (source)", "pagelark /Q (StripHTML)"):
        print(f"{name}: {median[name] / wget:.2f} x wget, {median[name] / curl:.2f} x curl")
    print(f"replacing existing files: pagelark {median['pagelark /Q (source), replacing'] / median['curl -s -K, replacing']:.2f} x curl")
    print(f"a second run over unchanged pages: {median[unchanged] * 1000:.0f} ms, "
          f"{median[unchanged] / median['pagelark /Q (source), replacing']:.2f} x a replacing run")
    if args.compare:
        print(f"compared build, replacing existing files: "
              f"{median['compared build: pagelark /Q (source), replacing'] / median['curl -s -K, replacing']:.2f} x curl")
    print()
    print(f"Peak memory, one page of {big_size / 1e6:.0f} MB: source {memory[False] / 1e6:.0f} MB "
          f"({memory[False] / big_size:.2f} x the page), StripHTML {memory[True] / 1e6:.0f} MB "
          f"({memory[True] / big_size:.2f} x)")
    print(f"Waiting {wait_wall:.1f} s on a late page: {wait_cpu * 1000:.0f} ms of CPU "
          f"({wait_cpu / wait_wall * 100:.2f} % of the wall time)")
    print(f"Start to first request (list of one page): median {statistics.median(startups) * 1000:.1f} ms"
          f" (fastest {min(startups) * 1000:.1f} ms)")

    strip_bench = os.path.join(args.build, "bin", "bench_striphtmlcodes")
    if os.path.exists(strip_bench):
        print()
        print("Stripping (one core):")
        result = subprocess.run([strip_bench, "--benchmark_repetitions=3",
                                 "--benchmark_report_aggregates_only=true"],
                                capture_output=True, text=True, check=True)
        for line in result.stdout.splitlines():
            if "_median" in line:
                print("  " + line)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
