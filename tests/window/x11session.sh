# Sourced by the window tests on a real X server, after `here` (their folder) is set. It gives
# them `work`, a folder of their own removed at the end, `pids`, the processes ended then, and
# `fail`, which says why and exits (a script may define its own after sourcing this).
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb: an X server of the test's own, as DISPLAY. Xvfb picks a display number that is
# free and tells it once it listens: a number that looks free by the files in /tmp may be
# another mount namespace's (a chroot, a service's private /tmp), whose server shares the
# abstract socket. It does not reset when its last client goes (as xdpyinfo below does), since
# a client that comes during the reset is turned away.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
    export DISPLAY
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
}

# start_openbox: the window manager, once it has said it manages the screen.
start_openbox() {
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        sleep 0.1
    done
    fail "openbox did not start"
}

# find_window: the program's window once it shows (Qt keeps a hidden helper window under the
# same title); fails after 10 s without one.
find_window() {
    for _ in $(seq 100); do
        for id in $(xwininfo -root -tree 2>/dev/null |
            sed -n 's/^ *\(0x[0-9a-f]*\) "Pagelark 2.0".*/\1/p'); do
            if xwininfo -id "$id" 2>/dev/null | grep "IsViewable" >/dev/null; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}
