#!/usr/bin/env python3
"""Prints which folder's sources include which folder's headers, and fails on a circle.

    tools/includes.py [--files]

Only the project's own headers ("name.h" includes found in its folders) count; tests, benchmarks
and tools are left out, as nothing of the programs includes them. With --files the same is done
for single files, and the circle, if any, is named.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LEFT_OUT = {"tests", "bench", "tools", "build", "debian", "docs", "data", "demo"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for path in sorted(ROOT.glob("*/*")):
        folder = path.parent.name
        if folder in LEFT_OUT or folder.startswith("build") or path.suffix not in (".h", ".cpp"):
            continue
        yield path


def graph(by_file):
    headers = {p.name: p for p in sources() if p.suffix == ".h"}
    node = (lambda p: f"{p.parent.name}/{p.name}") if by_file else (lambda p: p.parent.name)
    edges = {}
    for path in sources():
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if name in headers:
                a, b = node(path), node(headers[name])
                if a != b:
                    edges.setdefault(a, set()).add(b)
    return edges


def circle(edges):
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(edges.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state and (found := visit(m)):
                return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(edges):
        if n not in state and (found := visit(n)):
            return found
    return None


def main():
    by_file = "--files" in sys.argv[1:]
    edges = graph(by_file)
    if not by_file:
        for a in sorted(edges):
            print(f"{a} -> {', '.join(sorted(edges[a]))}")
    found = circle(edges)
    count = len(set(edges) | {b for bs in edges.values() for b in bs})
    if found:
        print("circle: " + " -> ".join(found))
        return 1
    print(f"no circle among {count} {'files' if by_file else 'folders'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
