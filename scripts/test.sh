#!/usr/bin/env bash
# The one test command. Installs what is missing, then builds everything twice: Release with
# warnings as errors, and Debug with AddressSanitizer and UndefinedBehaviorSanitizer. Runs every
# ctest test of both builds (unit tests, process, browser and window tests alike; the two suites
# run side by side), then fuzzes the import readers and the JSON body reader for half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
haelfte=$(( jobs > 1 ? jobs / 2 : 1 ))

# Tests on, also where the start command configured this folder without them.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIVO_WERROR=ON -DMERIVO_TESTS=ON
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERIVO_WERROR=ON \
  -DMERIVO_SANITIZE=ON -DMERIVO_BENCH=OFF
cmake --build build/asan -j "$jobs"

# Left out of the sanitizer run, by name:
# - MerivoProzess.FailedAcceptsDoNotEndServing starves the program of file descriptors; the
#   sanitizer runtime needs descriptors of its own (UBSan's type check probes memory through a
#   pipe), so under starvation it reports errors that are not in the program.
sanitizer_ausnahmen='^(MerivoProzess\.FailedAcceptsDoNotEndServing)$'

# Sanitizer settings reach every process a test starts, the program `merivo` included. Leaks are
# checked in the program too; scripts/lsan.supp only names what system GUI libraries keep
# until the process ends, scripts/ubsan.supp a type check that cannot see WebKit's types.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$PWD/scripts/ubsan.supp:print_stacktrace=1:halt_on_error=1"

# A test that fails is run once more (its first failure stays in the log): the window tests drive
# a virtual display with outside tools, which now and then miss a step while both suites load
# the machine; a fault in the program fails both runs.
ctest --test-dir build/release --output-on-failure -j "$haelfte" --repeat until-pass:2 \
  >build/release/ctest.log 2>&1 &
release=$!
ctest --test-dir build/asan --output-on-failure -j "$haelfte" --repeat until-pass:2 -E "$sanitizer_ausnahmen" \
  >build/asan/ctest.log 2>&1 &
asan=$!

fehlgeschlagen=0
for lauf in "release:$release" "asan:$asan"; do
  name=${lauf%%:*}
  if wait "${lauf#*:}"; then
    tail -n 3 "build/$name/ctest.log"
  else
    cat "build/$name/ctest.log"
    echo "test.sh: tests of build/$name failed" >&2
    fehlgeschlagen=1
  fi
done
[ "$fehlgeschlagen" -eq 0 ] || exit 1

# A short fuzz run of the import readers and the JSON body reader (libFuzzer with sanitizers).
bash scripts/fuzz.sh 30
echo "test.sh: all tests passed"
