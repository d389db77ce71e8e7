#!/usr/bin/env bash
# What desktops read: the menu entry passes desktop-file-validate without a single remark, and
# the icon is there at every size menus ask for, each image of its own size.
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

entry=$build/data/pagelark.desktop
remarks=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $remarks"
[ -z "$remarks" ] || fail "desktop-file-validate remarks: $remarks"
grep -qx 'Exec=/.*/pagelark/pagelark-desktop' "$entry" || fail "Exec is not the list starter"
echo "ok: desktop entry valid"

for size in 16 32 48 64 128 256; do
    png=$build/icons/${size}x${size}/apps/pagelark.png
    [ -f "$png" ] || fail "no $png"
    dims=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png")
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
echo "ok: icons at 16, 32, 48, 64, 128 and 256"
