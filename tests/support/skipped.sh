#!/bin/sh
# skipped.sh --clear LOGS: forgets the QtTest logs of the last run, before a CTest run.
# skipped.sh LOGS: names the cases that the QtTest programs of this run skipped, each with its
# reason; silent when none was. Never fails: the tests themselves say whether the run passed.
if [ "$1" = --clear ]; then
    rm -f "$2"/*.txt
    exit 0
fi
lines=$(cat "$1"/*.txt 2>/dev/null | grep '^SKIP ' | sed 's/^SKIP *: */  /')
[ -n "$lines" ] || exit 0
echo "Cases that did not run here, and why:"
printf '%s\n' "$lines"
exit 0
