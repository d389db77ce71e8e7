#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then, stopping at the first failure:
#  1. builds into build/ (Release, warnings as errors) and runs every test through CTest;
#  2. builds the same into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer and
#     runs every test again, the programs the tests start being sanitized too;
#  3. builds the same into build-tsan/ with ThreadSanitizer and runs every test once more;
#  4. runs tools/lint.sh (clang-format and clang-tidy).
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

# A finding ends the program with status 86, which no test takes for success. The reports go
# to files (one per process, made only for a finding), so that those of programs a test
# started, some as another user, are shown and fail the run even where a test would not look
# at how the program ended. sanitized NAME DIR SANITIZE: builds DIR with that choice of
# PAGELARK_SANITIZE and runs the suite in it, with the options already exported.
reports=
sanitized() {
    local name=$1 dir=$2
    # Warnings are already errors in the Release build; here they would only repeat.
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGELARK_SANITIZE="$3"
    cmake --build "$dir" -j"$jobs"
    local suite=0 found=0 report
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" || suite=$?
    for report in "$reports"/*; do
        [ -e "$report" ] || continue
        found=$((found + 1))
        echo "-- sanitizer report ${report#"$PWD"/}:"
        cat "$report"
    done
    if [ "$suite" -ne 0 ] || [ "$found" -ne 0 ]; then
        echo "$name suite: FAILED ($found sanitizer reports)"
        exit 1
    fi
}
newReports() {
    reports=$PWD/$1/sanitizer-reports
    rm -rf "$reports" && mkdir -p "$reports" && chmod 1777 "$reports"
}

# AddressSanitizer's findings end the program at once.
step "build-asan/: test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
newReports build-asan
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86:check_initialization_order=1:log_path=$reports/asan
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan
# The leaks it may not report are the system's own, each named in tools/lsan.supp with why; the
# list of those it passed over would be a report file of its own, so it is not written.
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
sanitized "AddressSanitizer" build-asan address
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# ThreadSanitizer reports every race it sees, each once, and the program goes on and ends with
# 86 as it exits. The suppressions name only Qt's code, which is not built with the sanitizer.
# The signal tests fork children from a test that has threads, and the children start threads.
step "build-tsan/: test suite under ThreadSanitizer"
newReports build-tsan
export TSAN_OPTIONS=halt_on_error=0:exitcode=86:die_after_fork=0:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp:log_path=$reports/tsan
sanitized "ThreadSanitizer" build-tsan thread
unset TSAN_OPTIONS

step "lint"
JOBS=$jobs tools/lint.sh build
step "all passed"
