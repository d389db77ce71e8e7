#!/usr/bin/env bash
# Builds the programs, installs nginx from Debian's packages where missing, and times one big
# page copied raw and stripped (see bench/bigpage.py --help; TMPDIR chooses where the files go).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh nginx
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target pagelark pagelark-sites
PATH="$PATH:/usr/sbin" exec python3 bench/bigpage.py --build build "$@"
