#!/usr/bin/env bash
# Installs what is missing, builds Release (warnings as errors) and runs every test, then builds
# the core in Debug with AddressSanitizer and UndefinedBehaviorSanitizer and runs its tests,
# builds everything in Debug, and fuzzes the import readers for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIVO_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERIVO_WERROR=ON \
  -DMERIVO_SANITIZE=ON -DMERIVO_NUR_KERN=ON -DMERIVO_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERIVO_WERROR=ON -DMERIVO_BENCH=OFF
cmake --build build/debug -j "$jobs"
# A short fuzz run of the import readers (libFuzzer with sanitizers).
bash scripts/fuzz.sh 10
echo "test.sh: all tests passed"
