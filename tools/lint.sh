#!/usr/bin/env bash
# Checks every tracked C++ file: clang-format (the root .clang-format, nothing may change),
# clang-tidy (the root .clang-tidy, any finding fails) and the includes (tools/includes.py: no
# circle between folders or files). clang-tidy reads the compile commands of
# BUILD_DIR (default build/), which is configured and brought up to date first so that the
# generated moc files exist. Prints each finding with its file and line, then one summary line
# per check; exits 1 if either check found something.
#   tools/lint.sh [BUILD_DIR]      JOBS=N for parallel clang-tidy runs (default: nproc)
#   CLANG_FORMAT=..., CLANG_TIDY=... choose the tools (Debian 12's clang 14 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
jobs=${JOBS:-$(nproc)}
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
status=0

# A failing or missing git must fail the lint, not leave it nothing to check.
tracked=$(git ls-files -- '*.cpp' '*.h')
mapfile -t sources <<<"$tracked"
if [ -z "$tracked" ]; then
    echo "lint: no tracked C++ files (run it in a git checkout of the project)" >&2
    exit 1
fi

echo "== clang-format: ${#sources[@]} files"
if "$clang_format" --dry-run --Werror "${sources[@]}"; then
    echo "clang-format: clean"
else
    echo "clang-format: FAILED (fix with: clang-format -i FILE)"
    status=1
fi

echo "== clang-tidy: bringing $build/ up to date"
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$jobs" >/dev/null

# The tracked sources this build compiles (others, such as the fuzz target, need another
# configuration), and a header filter for the folders that hold them, outside any build folder.
mapfile -t compiled < <(python3 - "$build/compile_commands.json" "$root" "${sources[@]}" <<'PY'
import json, os, sys
commands, root, tracked = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(commands) as f:
    built = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(f)}
for path in tracked:
    if path.endswith(".cpp"):
        if os.path.realpath(os.path.join(root, path)) in built:
            print(path)
        else:
            print("clang-tidy: skipped (not in this build): " + path, file=sys.stderr)
PY
)
folders=$(printf '%s\n' "${sources[@]}" | sed -n 's|^\([^/]*\)/.*|\1|p' | sort -u | paste -sd'|')
quoted_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
header_filter="^$quoted_root/($folders)/"

echo "== clang-tidy: ${#compiled[@]} files, $jobs at a time"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export clang_tidy build header_filter logs
printf '%s\n' "${compiled[@]}" | xargs -P"$jobs" -I{} bash -c '
    log=$logs/$(printf "%s" "$1" | tr / _)
    "$clang_tidy" -p "$build" --quiet --header-filter="$header_filter" "$1" >"$log.out" 2>&1 ||
        touch "$log.failed"' _ {}
failed=0
for file in "${compiled[@]}"; do
    log=$logs/$(printf '%s' "$file" | tr / _)
    if [ -e "$log.failed" ]; then
        failed=$((failed + 1))
        echo "-- $file"
        grep -v -E '^[0-9]+ (warning|error)s? (generated|treated as errors?)\.?$' "$log.out" |
            sed "s|$root/||g"
    fi
done
if [ "$failed" -eq 0 ]; then
    echo "clang-tidy: clean"
else
    echo "clang-tidy: FAILED in $failed of ${#compiled[@]} files"
    status=1
fi

echo "== includes: no circle between folders or files"
if python3 tools/includes.py >/dev/null && python3 tools/includes.py --files; then
    echo "includes: clean"
else
    python3 tools/includes.py || true
    echo "includes: FAILED"
    status=1
fi
exit "$status"
