#!/usr/bin/env python3
"""What stripping costs a run: one big page through `pagelark /Q`, source and StripHTML.

Serves one generated page (tag-dense, as the stripping benchmark's) from nginx on 127.0.0.1 and
times `pagelark /Q` over a one-record list copying it raw and stripped, runs interleaved, and
prints the medians and what stripping adds. With --compare OTHER_BUILD the pagelark of another
build is timed in the same runs, interleaved with this one's.
"""
import argparse
import os
import random
import shutil
import statistics

from benchlists import make_list
from peers import free_port, program_env, run_measured, served_folder, start_nginx

PIECES = ['<div class="item">', "</div>\n", '  <a href="/path/to/page.html">', "</a>",
          "Some ordinary words of text, ", "with &amp; entities; ", "\r\n    ", "<br/>",
          "<script>var x = 1 > 0;</script>", "more text here and there. "]


def make_page(path, size):
    rng = random.Random(42)
    parts, length = [], 0
    while length < size:
        piece = rng.choice(PIECES)
        parts.append(piece)
        length += len(piece)
    with open(path, "w", newline="") as f:
        f.write("".join(parts)[:size])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--compare", help="another build folder, timed in the same runs")
    parser.add_argument("--runs", type=int, default=21, help="runs of each (default: 21)")
    parser.add_argument("--size", type=int, default=15_000_000, help="page bytes (default: 15 MB)")
    args = parser.parse_args()

    env = program_env()
    builds = {"": args.build}
    if args.compare:
        builds = {"this build: ": args.build, "other build: ": args.compare}

    work, root = served_folder("pagelark-bigpage-")
    make_page(os.path.join(root, "big.html"), args.size)
    port = free_port()
    nginx = start_nginx(work, root, port)
    try:
        commands = {}
        for label, build in builds.items():
            sites = os.path.abspath(os.path.join(build, "bin", "pagelark-sites"))
            for strip in (False, True):
                name = f"{label}{'StripHTML' if strip else 'source'}"
                folder = make_list(sites, os.path.join(work, name.replace(" ", "_")),
                                   [(f"http://127.0.0.1:{port}/big.html",
                                     os.path.join(work, "out.txt"), strip)])
                os.symlink(os.path.abspath(os.path.join(build, "bin", "pagelark")),
                           os.path.join(folder, "pagelark"))
                commands[name] = [os.path.join(folder, "pagelark"), "/Q"]
        times = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        for argv in commands.values():  # once each first: page cache, nginx warm
            run_measured(argv, env)
        for _ in range(args.runs):
            for name, argv in commands.items():
                wall, used, rc = run_measured(argv, env)
                if rc != 0:
                    raise SystemExit(f"{name} failed with status {rc}")
                times[name].append(wall)
                cpu[name].append(used)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"One page of {args.size / 1e6:.1f} MB from nginx on 127.0.0.1, `pagelark /Q`, "
          f"median of {args.runs} interleaved runs:")
    for name in commands:
        print(f"  {name}: {statistics.median(times[name]) * 1000:.1f} ms "
              f"(CPU {statistics.median(cpu[name]) * 1000:.1f} ms)")
    for label in builds:
        source = statistics.median(times[f"{label}source"])
        stripped = statistics.median(times[f"{label}StripHTML"])
        print(f"  {label}StripHTML against source: {(stripped / source - 1) * 100:+.0f} %")


if __name__ == "__main__":
    main()
