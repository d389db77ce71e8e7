#!/usr/bin/env bash
# Saves a picture of each of the window's three tabs, and two of the "Sites" tab (no record
# current; an edit waiting on a locked list), drawn by a real X server (Xvfb), into
# the folder given (default: docs/). Needs a build (tools/test.sh or the demo makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
python3 - "$work/pagelark.mdb" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER, StripHTML INTEGER)")
db.executemany("INSERT INTO Sites VALUES (?, ?, ?, ?)", [
    ("https://example.org/news.html", "news.txt", 1, 1),
    ("https://example.org/weather.html", "weather.txt", 0, 0)])
db.commit()
PY
display=""
for n in $(seq 91 160); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
unset QT_QPA_PLATFORM
build/bin/pagelark-screenshots "$work/pagelark.mdb" "$out"
