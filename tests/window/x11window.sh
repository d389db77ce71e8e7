#!/usr/bin/env bash
# The program on a real X server: started plainly its window is mapped with its title and
# fixed size and closes on request; started with /Q it never maps a window; under a window
# manager (openbox) the window with its frame is centred on the screen, each control is drawn
# at its designed place and size on its own tab, and driven by keys (xdotool) it keeps text
# out of the list until its edit is finished, adds no blank record, and stores what was typed
# before SIGTERM ends it; with no thread to be had it says so and ends.
set -euo pipefail
program=$1
thread_start_fault=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x11session.sh"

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

start_xvfb

# Every window made or mapped on the screen shows up here. The watch is known to be listening
# once a change to a property of the screen shows up too: on a busy machine it may take a while.
xev -root -event substructure -event property >"$work/events.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    xprop -root -f PAGELARK_WATCH 8s -set PAGELARK_WATCH ready
    sleep 0.1
    grep -q "PropertyNotify" "$work/events.log" && break
done
grep -q "PropertyNotify" "$work/events.log" || fail "the event watch did not start"

unset QT_QPA_PLATFORM
"$work/pagelark" /Q || fail "/Q run ended with status $?"
printf "a page\n\r\n" | cmp -s - "$work/out.txt" || fail "/Q run did not write the page"
sleep 0.5
if grep -q -E "MapNotify|CreateNotify" "$work/events.log"; then fail "/Q made a window"; fi
echo "ok: /Q ran without making a window"

# With no thread to be had (the library preloaded makes every start fail), the window says so
# and ends, where Qt would wait for ever for its own threads.
# Read whole: with pipefail, a grep that stops at the first match could end ldd by SIGPIPE and
# so fail the check.
if ldd "$program" | grep libasan >/dev/null; then
    echo "skip: no thread to be had: AddressSanitizer's runtime must be the first library loaded"
else
    status=0
    LD_PRELOAD=$thread_start_fault PAGELARK_FAIL_THREAD_STARTS=all timeout 20 "$work/pagelark" \
        2>"$work/nothreads.err" || status=$?
    [ "$status" = 1 ] || fail "with no thread to be had the window ended with status $status"
    grep -q "no thread can be started" "$work/nothreads.err" ||
        fail "with no thread to be had the window said: $(cat "$work/nothreads.err")"
    echo "ok: with no thread to be had the window said so and ended"
fi


"$work/pagelark" >"$work/window.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window) || fail "no window titled Pagelark 2.0 was mapped"
info=$(xwininfo -id "$window")
grep -q "Width: 356" <<<"$info" || fail "width is not 356: $info"
grep -q "Height: 214" <<<"$info" || fail "height is not 214: $info"
# The event watch may write the map some time after the server made it, on a busy machine.
for _ in $(seq 50); do grep -q "MapNotify" "$work/events.log" && break; sleep 0.1; done
grep -q "MapNotify" "$work/events.log" || fail "the event watch saw no window mapped"
echo "ok: window $window mapped, 356 x 214"

python3 "$here/closewindow.py" "$window"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program did not end when its window was closed"
wait "$app" || fail "the program ended with status $? on closing"
echo "ok: closing the window ended the program"

# Under a window manager the whole window, frame included, stands in the middle of the screen.
start_openbox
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

# Each control filled with a colour of its own (Qt's -stylesheet), the picture of the screen
# tells where the server drew it: at its designed place and size, on its own tab alone.
python3 "$here/controlplaces.py" stylesheet >"$work/controls.qss"
"$work/pagelark" -stylesheet "$work/controls.qss" >"$work/window.log" 2>&1 &
app=$!
pids+=("$app")
window=$(find_window) || fail "no window was mapped with its controls in colour"
# Waits for the controls of the tab `$1` to be drawn where they belong; fails when they are
# not within 10 s (the window may still be on its way to its place, or drawing).
expect_drawn() {
    local started=$SECONDS left top
    while :; do
        read -r left top < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $4}
            /Absolute upper-left Y/ {y = $4} END {print x, y}')
        import -window root -depth 8 "$work/screen.ppm"
        python3 "$here/controlplaces.py" check "$1" "$work/screen.ppm" "$left" "$top" \
            >"$work/places.txt" && return 0
        [ $((SECONDS - started)) -lt 10 ] || break
        sleep 0.2
    done
    fail "the $1 tab's controls are not as designed: $(tr '\n' ';' <"$work/places.txt")"
}
expect_drawn Sites
xdotool windowactivate --sync "$window"
# The tab row runs down the left edge from the top, "Program" first; a click on it leaves the
# focus on the row, whose arrow keys go on to the next tabs.
xdotool mousemove --window "$window" 10 20 click 1
expect_drawn Program
xdotool key Right Right
expect_drawn About
echo "ok: every control is drawn at its designed place and size, on its own tab alone"
python3 "$here/closewindow.py" "$window"
wait "$app" || fail "the program ended with status $? on closing"

# The list as another program reads it meanwhile: one line a record, NULL as "-".
records() {
    python3 - "$work/pagelark.mdb" <<'PY'
import sqlite3, sys
for row in sqlite3.connect(sys.argv[1]).execute("SELECT URL, OutFile FROM Sites ORDER BY rowid"):
    print(" | ".join("-" if v is None else str(v) for v in row))
PY
}
# Waits for the list to read as `$1`; fails with `$2` when it does not within 5 s.
expect_records() {
    for _ in $(seq 50); do [ "$(records)" = "$1" ] && return 0; sleep 0.1; done
    fail "$2: the list reads $(records | tr '\n' ';')"
}
first="$(records)"
"$work/pagelark" >"$work/window.log" 2>&1 &
app=$!
pids+=($app)
window=$(find_window) || fail "no window was mapped for typing"
xdotool windowactivate --sync "$window"
sleep 0.3
xdotool key --clearmodifiers alt+a # focus stays on Add
sleep 0.5
[ "$(records)" = "$first" ] || fail "Add wrote to the list at once: $(records | tr '\n' ';')"
xdotool key Tab Tab # Delete, then the URL field
xdotool type --delay 10 "http://new.example/"
sleep 0.5
[ "$(records)" = "$first" ] || fail "a URL typed into the new record was stored before Tab"
xdotool key Tab
expect_records "$first"$'\n'"http://new.example/ | -" "Tab did not store the new record with its URL"
xdotool type --delay 10 "new.txt"
sleep 0.5
[ "$(records | tail -n 1)" = "http://new.example/ | -" ] || fail "OutFile was stored while typed"
xdotool key --clearmodifiers alt+a
sleep 0.5
xdotool key Prior
expect_records "$first"$'\n'"http://new.example/ | new.txt" "Add, then Page Up"
sleep 0.5
[ "$(records | wc -l)" = 2 ] || fail "Add, then Page Up left a record: $(records | tr '\n' ';')"
echo "ok: Add wrote nothing, the URL went in on Tab, Add then Page Up left no blank record"
# Typed, not stored yet, when the session ends.
xdotool type --delay 10 -- "-copy"
sleep 0.5
[ "$(records | tail -n 1)" = "http://new.example/ | new.txt" ] || fail "OutFile stored while typed"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" = 143 ] || fail "SIGTERM ended the window with status $status, not as SIGTERM does"
[ "$(records | tail -n 1)" = "http://new.example/ | new.txt-copy" ] ||
    fail "what was typed was lost to SIGTERM: $(records | tr '\n' ';')"
echo "ok: SIGTERM ended the window after it stored what was typed"
echo "1 passed, 0 failed"
