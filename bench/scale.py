#!/usr/bin/env python3
"""Pagelark's unattended run over a long list beside wget2 and curl -Z, from one loopback nginx.

50,000 pages of 4 KB by default, each into a file that exists already (the files of the run
before, as cron finds them), timed in turns: pagelark /Q, wget2 (its default threads) and
curl -Z --parallel-max 6 -K. Each run replaces every file with the page as it comes: pagelark's
results of the run before are removed first, so that it asks for every page whole, as the peers
do. Prints the median wall time and peak resident size of each.
"""
import argparse
import os
import shutil
import statistics
import subprocess

from benchlists import make_list, write_peer_lists
from peers import free_port, program_env, served_folder, start_nginx, write_pages


def page_text(i, size):
    """A page of about `size` bytes without links, so that wget2's recursion (which is what
    makes it replace files in place) asks for nothing more."""
    row = f"<tr><td class=\"n\">{i}</td><td>Item {i}</td></tr>\n"
    head = f"<html>\n<head><title>Page {i}</title></head>\n<body><table>\n"
    tail = "</table></body>\n</html>\n"
    rows = max(0, size - len(head) - len(tail)) // len(row) + 1
    return head + row * rows + tail


def measured(argv, env, cwd):
    """Runs argv under GNU time; returns (wall seconds, peak resident bytes)."""
    report = os.path.join(cwd, "time.out")
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report] + argv, env=env,
                            cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with status {result.returncode}: "
                         f"{result.stderr[-500:].decode(errors='replace')}")
    with open(report) as f:
        wall, peak = f.read().split()[-2:]
    return float(wall), int(peak) * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each tool (default: 5)")
    parser.add_argument("--pages", type=int, default=50000)
    parser.add_argument("--page-size", type=int, default=4096)
    parser.add_argument("--tools", default="pagelark,wget2,curl")
    parser.add_argument("--compare", metavar="BUILD",
                        help="another build folder whose pagelark runs in the same turns")
    args = parser.parse_args()

    pagelark = os.path.abspath(os.path.join(args.build, "bin", "pagelark"))
    pagelark_sites = os.path.abspath(os.path.join(args.build, "bin", "pagelark-sites"))
    env = program_env()

    work, root = served_folder("pagelark-scale-")
    names = [f"p{i:05d}.html" for i in range(args.pages)]
    write_pages(root, names, args.page_size, page_text)

    port = free_port()
    nginx = start_nginx(work, root, port)
    try:
        base = f"http://127.0.0.1:{port}/"
        urls = [base + n for n in names]
        # Each tool writes into a folder of its own, where the files are already.
        tools = ["pagelark", "wget2", "curl"] + (["compared"] if args.compare else [])
        out = {tool: os.path.join(work, "out-" + tool) for tool in tools}
        lists = os.path.join(work, "lists")
        os.makedirs(lists)
        programs = {}
        states = {}
        for tool, build in (("pagelark", pagelark), ("compared", args.compare)):
            if tool not in tools:
                continue
            folder = make_list(pagelark_sites, os.path.join(work, "list-" + tool),
                               [(u, os.path.join(out[tool], n), False)
                                for u, n in zip(urls, names)])
            programs[tool] = os.path.join(folder, "pagelark")
            states[tool] = os.path.join(folder, "pagelark.mdb-state")
            os.symlink(build if tool == "pagelark" else
                       os.path.abspath(os.path.join(build, "bin", "pagelark")), programs[tool])
        url_list, curl_config = write_peer_lists(lists, urls,
                                                 [os.path.join(out["curl"], n) for n in names])
        commands = {
            "pagelark": [programs["pagelark"], "/Q"],
            # Recursion one level deep over pages without links: each page once, into the file
            # of its name, replaced in place (without it wget2 adds new names beside them).
            "wget2": ["wget2", "-q", "--no-robots", "-r", "-l", "1", "-nH", "-i", url_list],
            "curl": ["curl", "-s", "-Z", "--parallel-max", "6", "-K", curl_config],
        }
        if args.compare:
            commands["compared"] = [programs["compared"], "/Q"]
        chosen = [t for t in args.tools.split(",") + ["compared"] if t in commands]
        for tool in chosen:
            os.makedirs(out[tool], exist_ok=True)
            measured(commands[tool], env, out[tool])  # the files of the run before
        os.sync()
        walls = {t: [] for t in chosen}
        peaks = {t: [] for t in chosen}
        for _ in range(args.runs):
            for tool in chosen:
                # Pagelark would ask for each page only if it changed, and nginx would answer
                # 304: without the last run's results every page comes whole and replaces its
                # file, as it does for the peers.
                if tool in states and os.path.exists(states[tool]):
                    os.unlink(states[tool])
                wall, peak = measured(commands[tool], env, out[tool])
                files = [n for n in os.listdir(out[tool]) if n.endswith(".html")]
                if len(files) != args.pages:
                    raise SystemExit(f"{tool} left {len(files)} files, not {args.pages}")
                walls[tool].append(wall)
                peaks[tool].append(peak)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"Machine: {os.cpu_count()} cores; {args.pages} pages of {args.page_size} bytes into "
          f"existing files, nginx on 127.0.0.1; medians of {args.runs} interleaved runs")
    print()
    print("| tool | wall time (median) | runs | peak resident size (median) |")
    print("|---|---|---|---|")
    for tool in chosen:
        runs = ", ".join(f"{w:.2f}" for w in walls[tool])
        name = {"pagelark": "pagelark /Q", "compared": f"pagelark /Q ({args.compare})",
                "wget2": "wget2 (default threads)", "curl": "curl -Z --parallel-max 6 -K"}[tool]
        print(f"| {name} | "
              f"{statistics.median(walls[tool]):.2f} s | {runs} | "
              f"{statistics.median(peaks[tool]) / 1e6:.1f} MB |")


if __name__ == "__main__":
    main()
