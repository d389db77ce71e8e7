#!/usr/bin/env bash
# The demo: sets everything up on a fresh Debian machine, builds, makes a site list of the pages
# kept in demo/pages (as file:// addresses, so no network is needed), runs it unattended with
# /Q into demo-output/, and shows what came out.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
# The tests run the demo on programs they have built already: PAGELARK_BIN names them and
# PAGELARK_DEMO_OUT the folder.
bin=${PAGELARK_BIN:-}
if [ -z "$bin" ]; then
    tools/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$(nproc)" --target pagelark pagelark-sites >/dev/null
    bin=$top/build/bin
fi

out=${PAGELARK_DEMO_OUT:-$top/demo-output}
rm -rf "$out"
mkdir -p "$out"
# A link per folder: pagelark started through it uses the list beside the link.
ln -s "$bin/pagelark" "$out/pagelark"
ln -s "$bin/pagelark-sites" "$out/pagelark-sites"
"$out/pagelark-sites" init
"$out/pagelark-sites" add "file://$top/demo/pages/news.html" "$out/news-source.html"
"$out/pagelark-sites" add "file://$top/demo/pages/news.html" "$out/news.txt" --strip
"$out/pagelark-sites" add "file://$top/demo/pages/weather.html" "$out/weather-log.txt" --strip --append
echo "Site list $out/pagelark.mdb:"
"$out/pagelark-sites" list
echo
echo "Running: $out/pagelark /Q"
"$out/pagelark" /Q
"$out/pagelark" /Q # a second run adds to the appended log
for file in news-source.html news.txt weather-log.txt; do
    echo
    echo "== $out/$file"
    tr -d '\r' <"$out/$file"
done
