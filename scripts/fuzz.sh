#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build/fuzz and runs
# each for a short while: the import readers, then the JSON body reader against nlohmann's
# parser. Usage: scripts/fuzz.sh [seconds for both together, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
sekunden="${1:-20}"
# The JSON target checks each input six ways and gets the larger share.
import_sekunden=$(( sekunden * 2 / 5 > 0 ? sekunden * 2 / 5 : 1 ))
json_sekunden=$(( sekunden - import_sekunden > 0 ? sekunden - import_sekunden : 1 ))

CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build/fuzz -j "$(nproc)" --target import_lesen_fuzz json_lesen_fuzz

korpus=build/fuzz/korpus
mkdir -p "$korpus"
# Seed the corpus with one small file of each format (first byte picks the file name).
printf '\001Titel;Fällig;Intervall\nRasen;01.07.2024;alle 2 Wochen\n' > "$korpus/csv"
printf '\002BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:a\r\n b\r\nDTSTART:20240101\r\nRRULE:FREQ=MONTHLY\r\nEND:VEVENT\r\n' > "$korpus/ics"
printf '\003<en-export><note><title>a</title><content><div><en-todo checked="true"/>x</div></content><task><title>t</title></task></note></en-export>' > "$korpus/enex"
printf '\000TYPE,CONTENT,INDENT,DATE\ntask,a @b,1,every! 3 days starting jan 31\ntask,c,2,tomorrow\n' > "$korpus/todoist"
# UTF-16 with its mark, as the page hands it on (each byte read as Windows-1252), with two RRULEs.
printf '\002\303\277\303\276B\000E\000G\000I\000N\000:\000V\000E\000V\000E\000N\000T\000\n\000S\000U\000M\000M\000A\000R\000Y\000:\000\303\244\000\n\000D\000T\000S\000T\000A\000R\000T\000:\0002\0000\0002\0000\0000\0002\0002\0009\000\n\000R\000R\000U\000L\000E\000:\000F\000R\000E\000Q\000=\000Y\000E\000A\000R\000L\000Y\000;\000U\000N\000T\000I\000L\000=\0002\0000\0002\0007\0001\0002\0003\0001\000\n\000R\000R\000U\000L\000E\000:\000F\000R\000E\000Q\000=\000D\000A\000I\000L\000Y\000\n\000E\000N\000D\000:\000V\000E\000V\000E\000N\000T\000\n\000' > "$korpus/utf16"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./build/fuzz/import_lesen_fuzz -max_total_time="$import_sekunden" -timeout=10 -max_len=65536 \
  -print_final_stats=1 "$korpus"

# The JSON reader: an odd first byte gives the text as it is (with bit 1 set, one of its bytes
# stretched past 64 KiB), an even one steers the generator of bodies with long strings, so short
# inputs make whole documents with strings of 200 KiB. Each run starts from the seeds: a kept
# corpus of long-string inputs would take the short run just to replay.
json_korpus=build/fuzz/json_korpus
rm -rf "$json_korpus"
mkdir -p "$json_korpus"
printf '\001{"dateiname":"x.csv","text":"a\\u00e4\\n","text":1}' > "$json_korpus/text"
printf '\001[1,-0,1e400,{"a":[true,null,"\\ud83d\\ude00"]}]' > "$json_korpus/liste"
printf '\003["a\\u00e4",{"a":1}]\003\016' > "$json_korpus/gestreckt"
printf '\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017' > "$json_korpus/erzeugt"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./build/fuzz/json_lesen_fuzz -max_total_time="$json_sekunden" -timeout=10 -max_len=4096 \
  -rss_limit_mb=4096 -print_final_stats=1 "$json_korpus"
