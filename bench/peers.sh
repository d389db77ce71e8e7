#!/usr/bin/env bash
# Builds the programs and the stripping benchmark, installs the peers and nginx from Debian's
# packages where missing, and prints the comparison table (see bench/peers.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh nginx wget curl time libbenchmark-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target pagelark pagelark-window pagelark-sites bench_striphtmlcodes
PATH="$PATH:/usr/sbin" exec python3 bench/peers.py --build build "$@"
