#!/usr/bin/env bash
# Builds the programs, installs curl, wget and wget2 from Debian's packages where missing, and
# prints the latency table (see bench/latency.py --help; arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
packages=(wget wget2 curl)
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
cmake --build build -j"$(nproc)" --target pagelark pagelark-sites
exec python3 bench/latency.py --build build "$@"
