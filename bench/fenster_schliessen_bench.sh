#!/usr/bin/env bash
# The window's wait at a close, beside a load and on the quiet machine (the floor), in one run:
# keys typed into "Aktueller Stand" of the real page as fast as xdotool sends them, the close key
# (Ctrl+Q) right behind them in the same run of xdotool; per run the keys typed, the keys the
# stored text holds (each confirmed by the page before its save) and the time from the last key
# sent to the program's end. The load: stress-ng on every core and 2 × 1 GiB of memory.
#
#   bash bench/fenster_schliessen_bench.sh MERIVO JOINED_PAGE [RUNS] [KEYS]
#   (e.g. build/release/app/merivo build/release/web/index.html 3 400)
#
# Needs Xvfb, xdotool, sqlite3, curl and stress-ng (scripts/setup.sh installs them). A measuring
# tool, not a test: it prints one line per run and the medians.
set -euo pipefail
merivo=$(realpath "$1")
seite=$(realpath "$2")
laeufe=${3:-3}
tasten_zahl=${4:-400}
hook=$(cd "$(dirname "$0")/../app/tests/fenster" && pwd)/sichern.js

tmp=$(mktemp -d)
last_pid=
aufraeumen() {
  [ -z "$last_pid" ] || kill -KILL -- -"$last_pid" 2>/dev/null || true
  [ -z "${pid:-}" ] || kill -9 "$pid" 2>/dev/null || true
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  sleep 1
  rm -rf "$tmp"
}
trap aufraeumen EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$tmp/anzeige" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$tmp/anzeige" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$tmp/anzeige")
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config NO_COLOR=1 KH_PORT=0 KH_DB=$tmp/daten.db
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY XDG_DATA_HOME XDG_CACHE_HOME KH_SEITE
mkdir -p "$HOME"

warten() { local i; for i in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; echo "gewartet auf: $*" >&2; exit 1; }
port() { grep -o 'http://127\.0\.0\.1:[0-9]*' "$tmp/aus" | head -1 | cut -d: -f3; }
eintrag_da() { curl -sf "http://127.0.0.1:$(port)/api/eintraege" | grep -q "\"titel\": *\"$1\""; }

# The entry the hook opens, made headless.
KH_SEITE= DISPLAY= "$merivo" >"$tmp/aus" 2>&1 &
pid=$!
warten grep -q "Merivo läuft auf" "$tmp/aus"
curl -sf -X POST -H 'content-type: application/json' -d '{"titel": "Heizung warten"}' \
  "http://127.0.0.1:$(port)/api/eintraege" >/dev/null
kill -TERM "$pid"; wait "$pid" || true

# Letters only: one key each.
text=$(head -c $((tasten_zahl * 40)) /dev/urandom | tr -dc a-z | head -c "$tasten_zahl" || true)
tasten=$(echo "$text" | sed 's/./& /g')

lauf() {  # $1: name of the run; prints "typed stored ms"
  { sed '/<\/body>/,$d' "$seite"; echo '<script>'; sed "s/LAUF/$1/; s/FELD/dStand/" "$hook"
    echo '</script></body></html>'; } >"$tmp/seite.html"
  KH_SEITE=$tmp/seite.html "$merivo" >"$tmp/aus" 2>&1 &
  pid=$!
  warten eintrag_da "bereit-$1"
  local wid
  wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Merivo$' | head -1)
  xdotool windowfocus --sync "$wid"
  # shellcheck disable=SC2086
  xdotool key --delay 0 $tasten ctrl+q
  local anfang=$EPOCHREALTIME
  wait "$pid" || true
  local ende=$EPOCHREALTIME
  pid=
  local gespeichert
  gespeichert=$(sqlite3 "$KH_DB" "SELECT stand FROM eintraege WHERE titel = 'Heizung warten'")
  echo "${#text} ${#gespeichert} $(awk -v a="$anfang" -v e="$ende" 'BEGIN { printf "%d", (e - a) * 1000 }')"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A zeiten
for art in ruhig last; do
  for i in $(seq "$laeufe"); do
    if [ $art = last ]; then
      setsid stress-ng --cpu "$(nproc)" --vm 2 --vm-bytes 1G --timeout 300 >/dev/null 2>&1 &
      last_pid=$!
      sleep 2
    fi
    read -r getippt gespeichert ms < <(lauf "$art-$i")
    if [ -n "$last_pid" ]; then kill -TERM -- -"$last_pid" 2>/dev/null || true; wait "$last_pid" 2>/dev/null || true; last_pid=; fi
    printf '%-6s Lauf %d: %d Tasten getippt, %d gespeichert, Ende %d ms nach der letzten Taste\n' \
      "$art" "$i" "$getippt" "$gespeichert" "$ms"
    zeiten[$art]+="$ms "
  done
done
r=$(echo "${zeiten[ruhig]}" | tr ' ' '\n' | grep . | median)
l=$(echo "${zeiten[last]}" | tr ' ' '\n' | grep . | median)
m=$(echo "${zeiten[last]}" | tr ' ' '\n' | grep . | sort -n | tail -1)
printf 'Median Ende nach dem Schließen: unter Last %d ms, ruhig (Boden) %d ms, Verhältnis %.2f; längstes unter Last %d ms\n' \
  "$l" "$r" "$(awk -v l="$l" -v r="$r" 'BEGIN { print (r > 0 ? l / r : 0) }')" "$m"
