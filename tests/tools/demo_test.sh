#!/usr/bin/env bash
# The README's demo, run on the programs just built: it must write the three files it shows.
set -euo pipefail
source=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
log=$work/demo.log
PAGELARK_BIN=$bin PAGELARK_DEMO_OUT=$out "$source/tools/demo.sh" >"$log" 2>&1 ||
    { cat "$log"; echo "FAIL: the demo failed"; exit 1; }
fail() { echo "FAIL: $*"; cat "$log"; exit 1; }
# The source copy is the page's bytes and a CR LF.
{ cat "$source/demo/pages/news.html"; printf '\r\n'; } | cmp -s - "$out/news-source.html" ||
    fail "news-source.html is not the page's source"
grep -q "The ferry to the islands runs again" "$out/news.txt" || fail "news.txt lacks the text"
grep -q "<" "$out/news.txt" && fail "news.txt still holds tags"
[ "$(grep -c "Tomorrow" "$out/weather-log.txt")" -eq 2 ] || fail "the log did not grow on the second run"
grep -q "The ferry" "$log" || fail "the demo did not show its output"
echo "1 passed, 0 failed"
