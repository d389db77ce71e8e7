#!/usr/bin/env bash
# Installs what building, testing, the lint and the demo need, from Debian's packages, and any
# further packages named as arguments (the benchmarks' peers). Run as root, or as a user who may
# use sudo.
set -euo pipefail
packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsqlite3-dev libcsv-dev
    libqt6sql6-sqlite # second connections to a site list in the tests and the screenshot tool
    libcurl4-openssl-dev zlib1g-dev libbrotli-dev libzstd-dev openssl
    libxcb1-dev # the window asks the window manager for its frame before it first shows
    xvfb xauth x11-utils imagemagick fonts-liberation fonts-dejavu-core
    openbox # the window test's window manager
    xdotool # and its keys and clicks
    git python3 time desktop-file-utils
    bindfs # a FUSE filesystem without unnamed files, for the output file tests
    libfuse-dev fuse # the tests' own FUSE filesystem (slow writes, no locks) and its fusermount
    strace # the syncs a run makes, in the tests
    debhelper
    clang-format clang-tidy
    "$@"
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
