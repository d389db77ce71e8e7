#!/usr/bin/env bash
# Builds the programs, installs nginx, wget2 and curl from Debian's packages where missing, and
# prints the long-list table (see bench/scale.py --help; arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh nginx wget2 curl time
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target pagelark pagelark-sites
PATH="$PATH:/usr/sbin" exec python3 bench/scale.py --build build "$@"
