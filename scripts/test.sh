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

# The window and browser tests drive outside tools (a virtual display, xdotool, a browser),
# which now and then miss a step while both suites load the machine: a failed one of these is
# run once more, and its name is printed. Any other failure fails the run at once: an
# intermittent fault of the program must not pass on a second try. The log keeps the output of
# every failed run, the first included.
aussen='^(fenster_.*|seite_browser_.*)$'

# suite BUILD [ctest options...]: every test once, then the failed outside-tool tests once more.
suite() {
  local ordner=build/$1 name n
  shift
  local log=$ordner/ctest.log fehlend=$ordner/Testing/Temporary/LastTestsFailed.log
  rm -f "$ordner/wiederholt.txt"
  ctest --test-dir "$ordner" --output-on-failure -j "$haelfte" "$@" >"$log" 2>&1 && return 0
  [ -s "$fehlend" ] || return 1
  local nochmal=()
  while IFS=: read -r _ name; do
    [[ $name =~ $aussen ]] || { echo "test.sh: $ordner: $name failed (run once only)" >>"$log"; return 1; }
    nochmal+=("$name")
  done <"$fehlend"
  echo "test.sh: $ordner: run once more after a failure: ${nochmal[*]}" | tee "$ordner/wiederholt.txt" >>"$log"
  n=$(IFS='|'; echo "${nochmal[*]}")
  ctest --test-dir "$ordner" --output-on-failure -j "$haelfte" -R "^($n)\$" >>"$log" 2>&1
}

suite release >/dev/null 2>&1 &
release=$!
suite asan -E "$sanitizer_ausnahmen" >/dev/null 2>&1 &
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
  [ ! -s "build/$name/wiederholt.txt" ] || cat "build/$name/wiederholt.txt"
done
[ "$fehlgeschlagen" -eq 0 ] || exit 1

# A short fuzz run of the import readers and the JSON body reader (libFuzzer with sanitizers).
bash scripts/fuzz.sh 30
echo "test.sh: all tests passed"
