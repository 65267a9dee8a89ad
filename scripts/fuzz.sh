#!/usr/bin/env bash
# Builds the import fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in build/fuzz
# and runs it for a short while. Usage: scripts/fuzz.sh [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
sekunden="${1:-20}"

CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build/fuzz -j "$(nproc)" --target import_lesen_fuzz

korpus=build/fuzz/korpus
mkdir -p "$korpus"
# Seed the corpus with one small file of each format (first byte picks the file name).
printf '\001Titel;Fällig;Intervall\nRasen;01.07.2024;alle 2 Wochen\n' > "$korpus/csv"
printf '\002BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:a\r\n b\r\nDTSTART:20240101\r\nRRULE:FREQ=MONTHLY\r\nEND:VEVENT\r\n' > "$korpus/ics"
printf '\003<en-export><note><title>a</title><content><div><en-todo checked="true"/>x</div></content><task><title>t</title></task></note></en-export>' > "$korpus/enex"
printf '\000TYPE,CONTENT,INDENT,DATE\ntask,a @b,1,every! 3 days starting jan 31\ntask,c,2,tomorrow\n' > "$korpus/todoist"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./build/fuzz/import_lesen_fuzz -max_total_time="$sekunden" -timeout=10 -max_len=65536 \
  -print_final_stats=1 "$korpus"
