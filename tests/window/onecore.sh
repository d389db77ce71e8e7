#!/usr/bin/env bash
# The window module carries no code or state of the core: every core object it uses is the
# program's own (exported by it), so that each process-wide object exists once in a process.
# A core function or variable compiled into the module as well would be a second copy, hidden
# in it and reached only by the module's callers.
#   onecore.sh MODULE PROGRAM CORE_ARCHIVE...
set -euo pipefail
module=$1
program=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The core's own definitions: functions and variables (T, D, B, R) and the single copies of
# header-inline statics (u, V), of the core's own classes and free functions. Inline functions
# (W) are compiled wherever they are used and keep no state, so they are not counted; nor are
# the type information and template statics of the standard library's and Qt's own types,
# which a sanitized build emits wherever it checks them.
nm --defined-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRuV]$/ { print $2, $3 }' | sort -u |
    python3 -c '
import subprocess, sys
rows = [line.split() for line in sys.stdin if line.strip()]
names = subprocess.run(["c++filt"], input="\n".join(r[1] for r in rows), capture_output=True,
                       text=True, check=True).stdout.splitlines()
def entity(name):
    for lead in ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ",
                 "guard variable for "):
        if name.startswith(lead):
            return name[len(lead):]
    return name
def owner(name):
    head = entity(name).split("(")[0].split("<")[0]
    return head.split("::")[0] if "::" in head else None
classes = {owner(n) for (kind, _), n in zip(rows, names) if kind in "TDBR" and owner(n)}
classes -= {"std", "__gnu_cxx"}
classes = {c for c in classes if not (c.startswith("Q") and c[1:2].isupper())}
for (kind, symbol), name in zip(rows, names):
    if owner(name) in classes or (owner(name) is None and kind == "T" and "::" not in name):
        print(symbol)
' | sort -u >"$work/core"
nm --defined-only "$module" | awk 'NF == 3 { print $3 }' | sort -u >"$work/module"
comm -12 "$work/core" "$work/module" >"$work/both"
if [ -s "$work/both" ]; then
    echo "FAIL: the window module holds its own copy of these core definitions:"
    c++filt <"$work/both" | sed -n 1,20p
    exit 1
fi

# What the module takes from the program must be there: every symbol it leaves undefined that
# the core defines is exported by the program.
nm -u "$module" | awk '{ print $NF }' | sort -u >"$work/needed"
comm -12 "$work/needed" "$work/core" >"$work/fromcore"
[ -s "$work/fromcore" ] || { echo "FAIL: the module uses nothing of the program's core"; exit 1; }
nm -D --defined-only "$program" | awk '{ print $NF }' | sort -u >"$work/exported"
comm -23 "$work/fromcore" "$work/exported" >"$work/missing"
if [ -s "$work/missing" ]; then
    echo "FAIL: the program does not export these core symbols that the module uses:"
    c++filt <"$work/missing" | sed -n 1,20p
    exit 1
fi
echo "PASS: the module takes $(wc -l <"$work/fromcore") core symbols from the program and" \
    "defines none of the core's $(wc -l <"$work/core")"
