#!/usr/bin/env bash
# The window on a real X server (Xvfb, openbox, keys by xdotool) while other programs change
# its list's file: the notice line drops the last result of a record that pagelark-sites
# changed, and a list moved over the open one (mv) is shown and edited in its place, the edit
# reaching the new file. What the window shows is read from the screen: a field by copying it
# to the clipboard, the notice line by the picture of its pixels.
# x11listfile.sh PAGELARK PAGELARK_SITES LOGS [PICTURE]: LOGS is where a skip is said; the
# window's last picture is kept in PICTURE when given.
set -euo pipefail
program=$1
sites=$2
logs=$3
picture=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox xdotool import xdpyinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP   : x11_list_file: $tool is not installed" | tee "$logs/x11_list_file.txt"
        exit 0
    fi
done
. "$here/x11session.sh"
# Failing, it keeps the window's last picture first.
fail() {
    [ -z "$picture" ] || [ ! -s "$work/window.ppm" ] || convert "$work/window.ppm" "$picture" || true
    echo "FAIL: $*" >&2
    exit 1
}

ln -s "$program" "$work/pagelark"
list=$work/pagelark.mdb
echo "a page" >"$work/page.html"
make_list() { # make_list FILE URL OUTFILE...: a list of those records
    python3 - "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER, StripHTML INTEGER)")
pairs = sys.argv[2:]
for url, out in zip(pairs[0::2], pairs[1::2]):
    db.execute("INSERT INTO Sites VALUES (?, ?, 0, 0)", (url, out))
db.commit()
PY
}
make_list "$list" "file://$work/page.html" "$work/out.txt"
# A run first, so that the record has a last result to show.
(cd "$work" && ./pagelark /Q) || fail "the first run ended with status $?"

start_xvfb
start_openbox
unset QT_QPA_PLATFORM

(cd "$work" && exec ./pagelark) >"$work/window.log" 2>&1 &
app=$!
pids+=("$app")
window=$(find_window) || fail "no window titled Pagelark 2.0 was mapped"
xdotool windowactivate --sync "$window"

# What the notice line shows, from the window's picture: "blank", or "plain", "done" or
# "trouble" for words without a mark, with a tick or with a warning sign before them.
notice_line() {
    import -window "$window" -depth 8 "$work/window.ppm"
    python3 - "$work/window.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:  # P6, width, height, the largest value
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
width = int(fields[1])
pixels = data[at + 1:]
def pixel(x, y):
    i = 3 * (y * width + x)
    return pixels[i], pixels[i + 1], pixels[i + 2]
# The line's box: 480, 450 on the tab control at 0, 15; 4695 x 255 (twips; 15 to a pixel).
left, top, right, bottom = 32, 31, 32 + 313, 31 + 17
background = pixel(left - 4, top + 8)
def differs(p):
    return sum(abs(a - b) for a, b in zip(p, background)) > 90
inked = [(x, pixel(x, y)) for y in range(top, bottom) for x in range(left, right)
         if differs(pixel(x, y))]
if not inked:
    print("blank")
    sys.exit()
mark = [p for x, p in inked if x < left + 17]
green = sum(1 for r, g, b in mark if g > r + 40)
red = sum(1 for r, g, b in mark if r > g + 60)
print("done" if green > 5 else "trouble" if red > 5 else "plain")
PY
}
# Waits up to 5 s for the notice line to show `$1`; fails with `$2` when it does not.
expect_notice() {
    local seen
    for _ in $(seq 25); do
        seen=$(notice_line)
        [ "$seen" = "$1" ] && return 0
        sleep 0.2
    done
    fail "$2: the notice line shows $seen, not $1"
}
# The text of the field the focus is in, copied as a user would.
focused_text() {
    xdotool key --clearmodifiers ctrl+a ctrl+c
    sleep 0.2
    python3 "$here/readclipboard.py" || true
}

expect_notice done "the record's last result"
echo "ok: the notice line tells the last result with the mark of something done"

"$sites" --db "$list" set 1 OutFile "$work/other.txt" >/dev/null
expect_notice blank "after pagelark-sites changed the record's OutFile"
echo "ok: pagelark-sites changed the record, and the notice line dropped the result of the record as it was"

make_list "$work/new.mdb" "file://$work/new-one.html" "new-one.txt" "file://$work/new-two.html" "new-two.txt"
mv "$work/new.mdb" "$list"
expect_notice plain "after another list was moved over it"
xdotool key Tab Tab # from Add, past Delete, into URL
shown=
for _ in $(seq 25); do
    shown=$(focused_text)
    [ "$shown" = "file://$work/new-one.html" ] && break
    sleep 0.2
done
[ "$shown" = "file://$work/new-one.html" ] || fail "after mv the URL field shows '$shown'"
echo "ok: after mv the window shows the new list's first record"

xdotool key Tab End # into OutFile, at its end
xdotool type --delay 20 -- "-typed"
xdotool key Tab
for _ in $(seq 50); do
    "$sites" --db "$list" list | grep -q "new-one.txt-typed" && break
    sleep 0.1
done
"$sites" --db "$list" list | grep -q "new-one.txt-typed" ||
    fail "the edit did not reach the new list: $("$sites" --db "$list" list | tr '\n' ';')"
shown=$(focused_text) # the focus went on to StripHTML: nothing to copy there
xdotool key shift+Tab
shown=$(focused_text)
[ "$shown" = "new-one.txt-typed" ] || fail "OutFile shows '$shown' once stored"
echo "ok: an edit typed after mv was stored into the new list's record"

# OutFile emptied: the record keeps its URL, and every run would stop at it.
xdotool key --clearmodifiers ctrl+a BackSpace Tab
for _ in $(seq 50); do
    "$sites" --db "$list" list | grep -q "new-one.txt-typed" || break
    sleep 0.1
done
"$sites" --db "$list" list | grep -q "new-one.txt-typed" && fail "the emptied OutFile was not stored"
expect_notice trouble "after OutFile was emptied under a URL"
echo "ok: a URL stored without OutFile is warned of, with the mark of something to mend"

import -window "$window" -depth 8 "$work/window.ppm"
[ -z "$picture" ] || convert "$work/window.ppm" "$picture"
python3 "$here/closewindow.py" "$window"
wait "$app" || fail "the program ended with status $? on closing"
echo "1 passed, 0 failed"
