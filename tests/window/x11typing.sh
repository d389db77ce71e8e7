#!/usr/bin/env bash
# The window on a real X server under a window manager (Xvfb, openbox), driven by keys
# (xdotool) while a run goes on: what is typed slowly into OutFile while the run moves from a
# slow record to the next all goes into the record it was typed in, none into the next; the
# status line, read from what the window says it draws (its "pagelark.statusline" log), keeps
# the four status texts in their order, and a wait to try a page again names the record's
# address and cuts its reason after a word.
set -euo pipefail
program=$1
sites=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x11session.sh"

start_xvfb
start_openbox

python3 "$here/slowpages.py" "$work/port" "$work" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the page server did not start"
server="http://127.0.0.1:$(cat "$work/port")"

unset QT_QPA_PLATFORM
export QT_LOGGING_RULES="pagelark.statusline.debug=true"

# A list in the folder `$1`, beside a link to the program, with the records given as
# URL OUTFILE pairs.
make_list() {
    local folder=$1
    shift
    mkdir -p "$folder"
    ln -s "$program" "$folder/pagelark"
    "$sites" --db "$folder/pagelark.mdb" init >/dev/null
    while [ $# -gt 0 ]; do
        "$sites" --db "$folder/pagelark.mdb" add "$1" "$2" >/dev/null
        shift 2
    done
}
# Waits for the window's log to hold the line `$1` (a fixed string), 20 s at most.
expect_logged() {
    for _ in $(seq 200); do grep -qF -- "$1" "$log" && return 0; sleep 0.1; done
    fail "the window never logged \"$1\": $(cat "$log")"
}
# The status texts the run gave, one a line, in their order.
statuses() { sed -n 's/^pagelark\.statusline: status: //p' "$log"; }
# Begin Retrieval, from the keyboard: the Program tab clicked leaves the focus on the tab row,
# whence Tab goes to the button.
begin_retrieval() {
    xdotool windowactivate --sync "$window"
    sleep 0.3
    xdotool mousemove --window "$window" 10 20 click 1
    sleep 0.3
    xdotool key Tab space
}

# open_and_begin NAME: the window on the list in $work/NAME, its log in $work/NAME.log (as
# `log`), the program as `app` and its window as `window`; then Begin Retrieval.
open_and_begin() {
    log=$work/$1.log
    (cd "$work/$1" && exec ./pagelark) 2>"$log" &
    app=$!
    pids+=($app)
    window=$(find_window) || fail "no window was mapped for the list $1"
    begin_retrieval
}

# Two records whose pages come when the test releases them.
make_list "$work/typing" "$server/slow/a" "$work/a.txt" "$server/slow/b" "$work/b.txt"
open_and_begin typing
expect_logged "status: Beginning retrieval of $server/slow/a"
# Back to the Sites tab (the tab row, then the next tab), and into OutFile at its end.
xdotool key shift+Tab Right
sleep 0.3
xdotool mousemove --window "$window" 160 114 click 1
xdotool key End
# Typed slowly, four keys a second, while the run moves from the first record to the second,
# then while it ends.
(sleep 1; touch "$work/release-a") &
xdotool type --delay 250 -- "-typed-"
expect_logged "status: Beginning retrieval of $server/slow/b"
(sleep 1; touch "$work/release-b") &
xdotool type --delay 250 -- "slowly-"
expect_logged "status: Finished retrieval!"
xdotool type --delay 250 -- "by-me"
xdotool key Escape
expected="$server/slow/a,$work/a.txt-typed-slowly-by-me,0,0
$server/slow/b,$work/b.txt,0,0"
# The records as pagelark-sites tells them (CSV, its lines ended CR LF), without the header.
records() { "$sites" --db "$1" list --csv | tr -d '\r' | tail -n +2; }
for _ in $(seq 50); do
    [ "$(records "$work/typing/pagelark.mdb")" = "$expected" ] && break
    sleep 0.1
done
[ "$(records "$work/typing/pagelark.mdb")" = "$expected" ] ||
    fail "what was typed during the run was stored as: $(records "$work/typing/pagelark.mdb")"
# The pages went to the names stored at their turns.
printf "page a\r\n" | cmp -s - "$work/a.txt" || fail "the first page was not written to a.txt"
printf "page b\r\n" | cmp -s - "$work/b.txt" || fail "the second page was not written to b.txt"
expected_statuses="Seeking connection...
Beginning retrieval of $server/slow/a
Retrieved $server/slow/a
Beginning retrieval of $server/slow/b
Retrieved $server/slow/b
Finished retrieval!"
[ "$(statuses)" = "$expected_statuses" ] || fail "the status texts were: $(statuses | tr '\n' ';')"
echo "ok: all that was typed during the run went into the record it was typed in"
python3 "$here/closewindow.py" "$window"
wait "$app" || fail "the program ended with status $? on closing"

# A page the server is too busy for, the first time, at an address too long for the line.
busy="$server/busy/a-rather-long-folder-name/and-a-page-name-to-go-with-it.html"
make_list "$work/retry" "$busy" "$work/busy.txt"
open_and_begin retry
expect_logged "s to try again (try 2)"
import -window "$window" "$work/wait.png"
[ -z "${PAGELARK_TEST_PICTURES:-}" ] || cp "$work/wait.png" "$PAGELARK_TEST_PICTURES/status-wait.png"
wait_line=$(grep -F "s to try again (try 2)" "$log" | grep "^pagelark.statusline: drawn: " | head -n 1)
python3 - "$wait_line" "$busy" <<'PY' || fail "the wait was drawn as: $wait_line"
import re, sys
line, address = sys.argv[1], sys.argv[2]
drawn, tip = line[len("pagelark.statusline: drawn: "):].split(" | tooltip: ")
# Retry-After: 2, told in tenths of a second from the moment the answer was taken.
pause = re.search(r": (waiting [0-9.]+ s) to try again", tip).group(1)
assert pause in ("waiting 2 s", "waiting 1.9 s"), pause
wait = pause + " to try again (try 2): the server answered HTTP 503 Service Unavailable"
assert tip == address + ": " + wait, tip
shown_address, shown_wait = drawn.split(": ", 1)
# The address cut in its middle: its start and its end, with "…" between.
start, end = shown_address.split("\u2026")
assert address.startswith(start) and len(start) > 8, shown_address
assert address.endswith(end) and len(end) > 8, shown_address
# The wait cut after a whole word.
assert shown_wait == wait or (shown_wait.endswith("\u2026") and wait.startswith(shown_wait[:-1])
                               and wait[len(shown_wait) - 1] in " ,;:"), shown_wait
assert shown_wait.startswith(pause + " to try again (try 2)"), shown_wait
PY
expect_logged "status: Finished retrieval!"
printf "busy page\r\n" | cmp -s - "$work/busy.txt" || fail "the page tried again was not written"
expected_statuses="Seeking connection...
Beginning retrieval of $busy
Retrieved $busy
Finished retrieval!"
# The status line's own texts come back after the wait, and the wait is none of them.
[ "$(statuses | uniq)" = "$expected_statuses" ] || fail "the status texts were: $(statuses | tr '\n' ';')"
tail -n 1 <(grep "^pagelark.statusline: drawn: " "$log") | grep -qF "drawn: Finished retrieval!" ||
    fail "the status line did not end on \"Finished retrieval!\": $(tail -n 3 "$log")"
echo "ok: the wait named the record's address, cut in its middle, and its reason cut after a word"
python3 "$here/closewindow.py" "$window"
wait "$app" || fail "the program ended with status $? on closing"
echo "1 passed, 0 failed"
