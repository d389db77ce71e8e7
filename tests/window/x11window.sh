#!/usr/bin/env bash
# The program on a real X server: started plainly its window is mapped with its title and
# fixed size and closes on request; started with /Q it never maps a window.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ln -s "$program" "$work/pagelark"
echo "a page" > "$work/page.html"
python3 - "$work" <<'PY'
import sqlite3, sys, pathlib
work = pathlib.Path(sys.argv[1])
db = sqlite3.connect(work / "pagelark.mdb")
db.execute("CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER, StripHTML INTEGER)")
db.execute("INSERT INTO Sites VALUES (?, ?, 0, 0)", ((work / "page.html").as_uri(), str(work / "out.txt")))
db.commit()
PY

display=""
for n in $(seq 91 160); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free display number"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

# Every window made or mapped on the screen shows up here.
xev -root -event substructure >"$work/events.log" 2>&1 &
pids+=($!)
sleep 0.5

unset QT_QPA_PLATFORM
"$work/pagelark" /Q || fail "/Q run ended with status $?"
printf "a page\n\r\n" | cmp -s - "$work/out.txt" || fail "/Q run did not write the page"
sleep 0.5
if grep -q -E "MapNotify|CreateNotify" "$work/events.log"; then fail "/Q made a window"; fi
echo "ok: /Q ran without making a window"

"$work/pagelark" >"$work/window.log" 2>&1 &
app=$!
pids+=($app)
window=""
for _ in $(seq 100); do
    # Qt keeps a hidden helper window under the same title; look for the one that shows.
    for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Pagelark 2.0".*/\1/p'); do
        info=$(xwininfo -id "$id" 2>/dev/null || true)
        if grep -q "IsViewable" <<<"$info"; then window=$id; break; fi
    done
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled Pagelark 2.0 was mapped"
grep -q "Width: 356" <<<"$info" || fail "width is not 356: $info"
grep -q "Height: 214" <<<"$info" || fail "height is not 214: $info"
grep -q "MapNotify" "$work/events.log" || fail "the event watch saw no window mapped"
echo "ok: window $window mapped, 356 x 214"

python3 "$here/closewindow.py" "$window"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end when its window was closed"
wait "$app" || fail "the program ended with status $? on closing"
echo "ok: closing the window ended the program"
echo "1 passed, 0 failed"
