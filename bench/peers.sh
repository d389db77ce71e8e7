#!/usr/bin/env bash
# Builds the programs and the stripping benchmark, installs the peers and nginx from Debian's
# packages where missing, and prints the comparison table (see bench/peers.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
packages=(nginx wget curl time libbenchmark-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target pagelark pagelark-window pagelark-sites bench_striphtmlcodes
PATH="$PATH:/usr/sbin" exec python3 bench/peers.py --build build "$@"
