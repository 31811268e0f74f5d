#!/usr/bin/env bash
# Sets up, builds and runs every test suite. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

# Fuzzing first (clang + libFuzzer), briefly, so the test summary stays the last thing printed.
cmake -S . -B build-fuzz -DZUVO_FUZZ=ON -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target zuvo_fuzzers -j"$jobs" >/dev/null
bash fuzz/run.sh build-fuzz "${ZUVO_FUZZ_SECONDS:-15}"

# Every C++ suite runs under AddressSanitizer and UndefinedBehaviorSanitizer.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake -S . -B build-asan -DZUVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600
