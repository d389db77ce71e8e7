#!/usr/bin/env bash
# The program on a real X server: started plainly its window is mapped with its title and
# fixed size and closes on request; started with /Q it never maps a window; under a window
# manager (openbox) the window with its frame is centred on the screen.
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

# The program's window once it shows (Qt keeps a hidden helper window under the same title).
find_window() {
    for _ in $(seq 100); do
        for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Pagelark 2.0".*/\1/p'); do
            if xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then echo "$id"; return 0; fi
        done
        sleep 0.1
    done
    return 1
}

"$work/pagelark" >"$work/window.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window) || fail "no window titled Pagelark 2.0 was mapped"
info=$(xwininfo -id "$window")
grep -q "Width: 356" <<<"$info" || fail "width is not 356: $info"
grep -q "Height: 214" <<<"$info" || fail "height is not 214: $info"
grep -q "MapNotify" "$work/events.log" || fail "the event watch saw no window mapped"
echo "ok: window $window mapped, 356 x 214"

python3 "$here/closewindow.py" "$window"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end when its window was closed"
wait "$app" || fail "the program ended with status $? on closing"
echo "ok: closing the window ended the program"

# Under a window manager the whole window, frame included, stands in the middle of the screen.
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
"$work/pagelark" >"$work/window.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window) || fail "no window titled Pagelark 2.0 was mapped under openbox"
# The frame is the window manager's window that holds ours, a child of the root window.
frame=$window
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
for _ in $(seq 10); do
    parent=$(xwininfo -tree -id "$frame" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [ "$parent" = "$root" ] && break
    frame=$parent
done
[ "$frame" != "$window" ] || fail "openbox put no frame around the window"
# The frame may not have its final place at the moment it is mapped.
sleep 0.5
read -r x y width height < <(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {x = $4}
    /Absolute upper-left Y/ {y = $4} /Width:/ {w = $2} /Height:/ {h = $2} END {print x, y, w, h}')
read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
[ "$width" -gt 356 ] && [ "$height" -gt 214 ] || fail "the frame is ${width}x$height, no larger than the window"
off_x=$((2 * x + width - screen_width))
off_y=$((2 * y + height - screen_height))
# Twice the distance from the middle, so within 2 pixels is within 4 here.
[ "${off_x#-}" -le 4 ] && [ "${off_y#-}" -le 4 ] ||
    fail "the frame (${width}x$height at $x,$y) is not centred on the ${screen_width}x$screen_height screen"
echo "ok: the frame, ${width}x$height at $x,$y, is centred on the screen"
python3 "$here/closewindow.py" "$window"
wait "$app" || fail "the program ended with status $? on closing"
echo "1 passed, 0 failed"
