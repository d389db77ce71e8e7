#!/usr/bin/env bash
# Fuzzes the tag stripping (whole and streamed in blocks) against its plain reading with
# libFuzzer, under AddressSanitizer and UBSan, for SECONDS (default 60). Needs clang and
# libclang-rt-14-dev; builds in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAGELARK_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_striphtmlcodes -j"$(nproc)"
mkdir -p build-fuzz/corpus
exec build-fuzz/tests/fuzz_striphtmlcodes -max_len=4096 -max_total_time="$seconds" \
    -print_final_stats=1 build-fuzz/corpus
