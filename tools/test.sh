#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then, stopping at the first failure:
#  1. builds into build/ (Release, warnings as errors) and runs every test through CTest;
#  2. builds the same into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer and
#     runs every test again, the programs the tests start being sanitized too;
#  3. runs tools/lint.sh (clang-format and clang-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
tools/install-deps.sh

# Each step says when it starts, in seconds from the start.
step() { echo "== [${SECONDS} s] $*"; }
step "build/: Release build and test suite"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPAGELARK_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Warnings are already errors in the build above; here they would only repeat.
step "build-asan/: test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGELARK_SANITIZE=ON
cmake --build build-asan -j"$jobs"
# Any finding ends the program at once with status 86, which no test takes for success. The
# reports go to files (one per process, made only for a finding), so that those of programs a
# test started, some as another user, are shown and fail the run even where a test would not
# look at how the program ended.
reports=$PWD/build-asan/sanitizer-reports
rm -rf "$reports" && mkdir -p "$reports" && chmod 1777 "$reports"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86:check_initialization_order=1:log_path=$reports/asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan
suite=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" || suite=$?
found=0
for report in "$reports"/*; do
    [ -e "$report" ] || continue
    found=$((found + 1))
    echo "-- sanitizer report ${report#"$PWD"/}:"
    cat "$report"
done
unset ASAN_OPTIONS UBSAN_OPTIONS
if [ "$suite" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "sanitized suite: FAILED ($found sanitizer reports)"
    exit 1
fi

step "lint"
JOBS=$jobs tools/lint.sh build
step "all passed"
