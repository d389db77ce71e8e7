#!/bin/sh
# Start-up: each symbol a library needs is searched for through the loaded libraries in turn,
# in the order the program names them. Naming first the libraries most symbols bind to makes
# those searches short. The order is taken from the program itself, as it is linked here:
#
#   early-libraries.sh list PROGRAM RESPONSE_FILE
#       Starts PROGRAM once (without a display it ends at once, every library loaded and bound)
#       and writes, as linker arguments, the libraries its symbols bind to, most bound-to first.
#   early-libraries.sh check PLAIN PROGRAM
#       Fails unless PROGRAM, linked with that list first, binds every symbol where PLAIN,
#       linked without it, does: the order may only make the searches shorter.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bindings a start of $1 makes, one "from to symbol" a line, the program named PROGRAM.
bindings() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LD_BIND_NOW=1 LD_DEBUG=bindings \
        LD_DEBUG_OUTPUT="$work/ld" "$1" >/dev/null 2>&1 || true
    sed -n 's/^ *[0-9]*:[[:space:]]*binding file \([^ ]*\) \[[0-9]*\] to \([^ ]*\) \[[0-9]*\]: normal symbol `\([^'\'']*\)'\''.*/\1 \2 \3/p' \
        "$work"/ld.* | sed "s|^$1 |PROGRAM |; s| $1 | PROGRAM |"
    rm -f "$work"/ld.*
}

case "$1" in
list)
    bindings "$2" >"$work/bindings"
    [ -s "$work/bindings" ] || { echo "early-libraries.sh: $2 made no bindings" >&2; exit 1; }
    {
        echo "-Wl,--push-state,--no-as-needed"
        # The loader and the kernel's page are found without being named.
        awk '$2 != "PROGRAM" && $2 !~ /^linux-vdso/ && $2 !~ /\/ld-linux/ { print $2 }' \
            "$work/bindings" | sort | uniq -c | sort -k1,1nr -k2 | awk '{ print $2 }'
        echo "-Wl,--pop-state"
    } >"$3"
    ;;
check)
    bindings "$2" | sort -u >"$work/plain"
    bindings "$3" | sort -u >"$work/early"
    if ! cmp -s "$work/plain" "$work/early"; then
        echo "early-libraries.sh: $3 binds symbols elsewhere than $2:" >&2
        diff "$work/plain" "$work/early" | head -20 >&2
        exit 1
    fi
    ;;
*)
    echo "usage: early-libraries.sh list PROGRAM RESPONSE_FILE | check PLAIN PROGRAM" >&2
    exit 2
    ;;
esac
