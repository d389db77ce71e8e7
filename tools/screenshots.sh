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
# Xvfb picks a free display number and tells it once it listens: a number that only looks free
# by the files in /tmp may be another mount namespace's server.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
unset QT_QPA_PLATFORM
build/bin/pagelark-screenshots "$work/pagelark.mdb" "$out"
