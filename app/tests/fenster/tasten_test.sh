#!/usr/bin/env bash
# The page's keyboard in the real window (WebKitGTK on a virtual X display), keys typed from
# outside with xdotool: the settings sheet and the template date question keep the focus on
# Shift+Tab, which WebKitGTK names "Unidentified"; the date question takes typed digits at once.
# What the page saw comes back through its device settings (tasten.js).
# Usage: tasten_test.sh MERIVO PAGE CASE   (cases: see the end of this file)
set -Eeuo pipefail
merivo=$1
seite=$2
fall=$3
hier=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
pids=()
aufraeumen() {
  local rc=$?
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  # A failed case shows what the program wrote before its output goes with the folder.
  [ "$rc" -eq 0 ] || programm_ausgabe
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  for _ in 1 2 3 4 5; do rm -rf "$tmp" 2>/dev/null && break; sleep 1; done
  return 0
}
trap aufraeumen EXIT
programm_ausgabe() { for f in "$tmp"/aus.* "$tmp"/err.*; do [ -f "$f" ] && { echo "== $f"; cat "$f"; } >&2; done; return 0; }
# A command that fails outside a check ends the case with its line and text.
trap '[ "$BASHPID" != "$$" ] || { echo "FEHLER: Zeile $LINENO: $BASH_COMMAND schlug fehl" >&2; exit 1; }' ERR

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$tmp/anzeige" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 900); do [ -s "$tmp/anzeige" ] && break; sleep 0.1; done
[ -s "$tmp/anzeige" ] || { cat "$tmp/xvfb.log" >&2; echo "FEHLER: Xvfb startete nicht" >&2; exit 1; }
export DISPLAY=:$(head -1 "$tmp/anzeige")

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config NO_COLOR=1 KH_PORT=0 KH_DB=$tmp/daten.db
mkdir -p "$HOME"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
unset KH_SEITE WAYLAND_DISPLAY XDG_DATA_HOME XDG_CACHE_HOME

fehler() {
  echo "FEHLER: $*" >&2
  [ -z "${pid:-}" ] || echo "Seite sah: $(geraet)" >&2
  exit 1
}

# warten_bis "what" command...: polls the command for up to 90 s.
warten_bis() {
  local was=$1 ende=$((SECONDS + 90))
  shift
  while [ $SECONDS -lt $ende ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fehler "gewartet auf: $was"
}

lauf=0
starten() {
  lauf=$((lauf + 1))
  "$merivo" >"$tmp/aus.$lauf" 2>"$tmp/err.$lauf" &
  pid=$!
  pids+=("$pid")
}
beenden() {
  kill -TERM "$pid"
  wait "$pid" || fehler "Exit-Status $? nach SIGTERM"
}
port() { grep -o 'http://127\.0\.0\.1:[0-9]*' "$tmp/aus.$lauf" | head -1 | cut -d: -f3; }
api() { curl -sf "http://127.0.0.1:$(port)$1"; }
geraet() { api /api/geraet; }
# The page's report $1 (a device setting) holds the extended regular expression $2.
gemeldet() { geraet | grep -Eq "\"$1\": *\"?[^\"]*$2"; }
# The keys the page saw, one per line: key|code|Shift|where the focus stood.
tasten() { geraet | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin).get("test-tasten", [])))'; }
tasten_gezaehlt() { [ "$(tasten | wc -l)" -ge "$1" ]; }

# The entry "Silikonfugen erneuern", made by the program itself (headless) before the window starts.
anlegen() {
  DISPLAY= starten
  warten_bis "Adresse" grep -q "Merivo läuft auf" "$tmp/aus.$lauf"
  silikon=$(curl -sf -X POST -H 'content-type: application/json' -d '{"titel": "Silikonfugen erneuern"}' \
    "http://127.0.0.1:$(port)/api/eintraege" | grep -o '"id": *[0-9]*' | head -1 | grep -o '[0-9]*$') ||
    fehler "Eintrag nicht angelegt"
  beenden
}

# The window with the real page and the hook for scene $1, focused, the scene set.
fenster_mit() {
  { sed '/<\/body>/,$d' "$seite"; echo '<script>'; sed "s/SZENE/$1/g; s/LAUF/$((lauf + 1))/" "$hier/tasten.js"; echo '</script></body></html>'; } >"$tmp/seite.html"
  KH_SEITE=$tmp/seite.html starten
  warten_bis "Fenster Merivo" fenster_sichtbar
  wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Merivo$' | head -1)
  xdotool windowfocus --sync "$wid"
  warten_bis "Szene $1" gemeldet test-bereit "$1-$lauf\""
}
fenster_sichtbar() { xdotool search --onlyvisible --pid "$pid" --name '^Merivo$' | head -1 | grep -q .; }
status_von() { api "/api/eintraege/$silikon" | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"])'; }

# Ctrl+, opens the settings over a list row that had the focus; Shift+Tab twice and Enter (the
# keys as WebKitGTK delivers them: Shift+Tab comes as "Unidentified") keep the focus in the sheet
# and complete nothing behind it.
fall_blatt() {
  anlegen
  fenster_mit blatt
  xdotool key --clearmodifiers ctrl+comma
  warten_bis "Einstellungen offen" gemeldet test-lage 'blatt:[^|]*[|]blatt-offen'
  local vorher
  vorher=$(tasten | wc -l)
  xdotool key --delay 200 shift+Tab shift+Tab Return
  warten_bis "drei Tasten bei der Seite" tasten_gezaehlt $((vorher + 5))
  sleep 1
  echo "Tasten: $(tasten | tail -n +$((vorher + 1)) | tr '\n' ' ')"
  ! tasten | tail -n +$((vorher + 1)) | grep -v '|blatt:' || fehler "eine Taste kam außerhalb des Blatts an"
  [ "$(status_von)" = offen ] || fehler "Eintrag hinter dem Blatt erledigt"
  beenden
}

# "Jetzt verwenden …" by Enter: the date question takes 0310YYYY typed at once (80 and 250 ms per
# key), Enter makes the entry with that date and opens it with the focus on its title, and a second
# Enter opens the settings no more. Shift+Tab goes round inside the question.
fall_frage() {
  anlegen
  local verzug tag=2 jahr=$(($(date +%Y) + 1))
  for verzug in 80 250; do
    tag=$((tag + 1))
    fenster_mit frage
    xdotool key --clearmodifiers Return
    warten_bis "Frage offen" gemeldet test-lage 'frage:input.date=[|]'
    xdotool key --delay 200 shift+Tab shift+Tab
    warten_bis "Umschalt+Tab in der Frage" gemeldet test-lage 'frage:button'
    xdotool key --delay 200 Tab Tab
    warten_bis "zurück im Feld" gemeldet test-lage 'frage:input.date=[|]'
    ! tasten | grep -v '|frage:\||blatt:button.button.verwenden' | grep -q . || fehler "eine Taste kam außerhalb der Frage an: $(tasten)"
    xdotool type --delay $verzug "0${tag}10$jahr"
    warten_bis "Datum im Feld ($verzug ms)" gemeldet test-lage "frage:input.date=$jahr-10-0$tag"
    xdotool key Return
    warten_bis "Eintrag mit dem Datum ($verzug ms)" bash -c "curl -sf http://127.0.0.1:$(port)/api/eintraege | grep -q '\"faellig\": *\"$jahr-10-0$tag\"'"
    warten_bis "Titel im Fokus" gemeldet test-lage 'eintrag:textarea.textarea#dTitel[|]blatt-zu'
    xdotool key Return
    sleep 1
    gemeldet test-lage 'blatt-zu' || fehler "zweites Enter öffnete die Einstellungen"
    beenden
  done
}

"fall_$fall"
echo "tasten_test $fall: ok"
