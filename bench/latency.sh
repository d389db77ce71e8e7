#!/usr/bin/env bash
# Builds the programs, installs curl, wget and wget2 from Debian's packages where missing, and
# prints the latency table (see bench/latency.py --help; arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh wget wget2 curl
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target pagelark pagelark-sites
exec python3 bench/latency.py --build build "$@"
