#!/usr/bin/env bash
# The list and the pane used as a user does, in the real window (WebKitGTK on a virtual X display),
# keys and clicks from outside with xdotool: Escape in the search box and then the views; a click on
# the row Ctrl+Z brought back; text typed on an entry moved to the trash meanwhile; the import
# preview by keyboard. What the page shows comes back through its device settings (eingaben.js).
# Usage: eingaben_test.sh MERIVO PAGE CASE   (cases: see the end of this file)
# With EINGABEN_LAST=1 a load on half the cores and on memory runs beside every case.
set -Eeuo pipefail
merivo=$1
seite=$2
fall=$3
hier=$(cd "$(dirname "$0")" && pwd)

source "$hier/rahmen.sh"
anzeige_starten
programm_umgebung
takt=0.05
bericht_der_seite() { echo "Seite zeigt: $(lage)"; }

senden() { curl -sf -X "$1" -H 'content-type: application/json' ${3:+-d "$3"} "http://127.0.0.1:$(port)$2"; }
lage() { api /api/geraet | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("test-lage", "{}"))'; }
# wert EXPR: a Python expression over the page's report l (and json), printed.
wert() { lage | /usr/bin/python3 -c "import json,sys; l = json.load(sys.stdin); print($1)"; }
# zeigt EXPR: the page's report makes the Python expression true.
zeigt() { [ "$(wert "bool($1)")" = True ]; }
bereit() { api /api/geraet | grep -q "\"test-bereit\": *\"$1\""; }
titel_id() { api /api/eintraege | /usr/bin/python3 -c "import json,sys; print(next(e['id'] for e in json.load(sys.stdin) if e['titel'] == '$1'))"; }
erledigt() { api '/api/eintraege?ansicht=erledigt' | /usr/bin/python3 -c 'import json,sys; print(",".join(sorted(e["titel"] for e in json.load(sys.stdin))))'; }

# The program itself (headless) fills the database before the window starts: "titel|faellig" lines
# (an empty date for none; a number n for today + n days).
anlegen() {
  kopflos_starten
  local zeile t f
  while IFS='|' read -r t f; do
    [ -n "$t" ] || continue
    if [ -n "$f" ]; then
      senden POST /api/eintraege "{\"titel\": \"$t\", \"faellig\": \"$(date -d "$f days" +%F)\"}" >/dev/null
    else
      senden POST /api/eintraege "{\"titel\": \"$t\"}" >/dev/null
    fi || fehler "Eintrag $t nicht angelegt"
  done
  beenden
}

# The window with the real page and the hook for scene $1, focused, its offset from the page's
# coordinates to the screen's known (dx, dy).
fenster_mit() {
  sed "s/SZENE/$1/g; s/LAUF/$((lauf + 1))/" "$hier/eingaben.js" | seite_mit_skript "$seite"
  KH_SEITE=$tmp/seite.html starten
  fenster_finden
  xdotool windowfocus --sync "$wid"
  warten_bis "Szene $1" bereit "$1-$lauf"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --sync $((X + 700)) $((Y + 500))
  xdotool mousemove --sync $((X + 701)) $((Y + 501))
  warten_bis "Zeiger gesehen" zeigt "l['zeiger']"
  sleep 0.3
  dx=$((X + 701 - $(wert "l['zeiger'][0]")))
  dy=$((Y + 501 - $(wert "l['zeiger'][1]")))
}

# hin NAME: the pointer onto the centre of the control the page reports as NAME.
hin() {
  local p
  p=$(wert "' '.join(str(v) for v in l['orte']['$1'])") || fehler "kein Ort $1"
  [ -n "$p" ] || fehler "kein Ort $1"
  set -- $p
  xdotool mousemove --sync $(($1 + dx)) $(($2 + dy))
}

# "/" then "pickerl" in the search box, then Escape: the box keeps its text and leaves the focus, and
# every view shows what the box shows; emptied by Ctrl+A and Backspace, every view shows all its rows.
fall_suche() {
  {
    echo "Pickerl machen|10"
    for i in 0 1 2 3 4 5 6; do echo "Fällig $i|-$i"; done
    for i in $(seq 1 24); do echo "Später $i|$((i + 20))"; done
  } | anlegen
  fenster_mit suche
  [ "$(wert "len(l['zeilen'])")" = 32 ] || fehler "32 Zeilen erwartet"
  xdotool key --delay 120 slash
  warten_bis "Fokus in der Suche" zeigt "l['fokus'] == 'suche'"
  xdotool type --delay 120 pickerl
  warten_bis "eine Zeile" zeigt "l['zeilen'] == ['Pickerl machen']"
  xdotool key Escape
  warten_bis "Fokus aus der Suche" zeigt "l['fokus'] != 'suche'"
  sleep 0.5
  zeigt "l['suche'] == 'pickerl' and l['zeilen'] == ['Pickerl machen']" || fehler "nach Escape: Feld und Liste stimmen nicht überein"
  ansicht() { # $1 place to click, $2 title, $3 rows expected
    hin "$1"
    xdotool click 1
    warten_bis "$2 mit $3 Zeilen" zeigt "l['titel'] == '$2' and len(l['zeilen']) == $3"
  }
  ansicht faellig "Fällig" 0
  ansicht faellig "Alle Einträge" 1
  xdotool key --delay 120 slash ctrl+a BackSpace
  warten_bis "alle 32 Zeilen" zeigt "l['suche'] == '' and len(l['zeilen']) == 32"
  xdotool key Escape
  ansicht faellig "Fällig" 7
  ansicht faellig "Alle Einträge" 32
  echo "suche: Escape behält 'pickerl' (1 Zeile, Fällig 0); geleert: Alle 32, Fällig 7"
  beenden
}

titel_id_erledigt() { api '/api/eintraege?ansicht=erledigt' | /usr/bin/python3 -c "import json,sys; print(next(e['id'] for e in json.load(sys.stdin) if e['titel'] == '$1'))"; }
# zurueck_bis SECONDS: "Eins" is back under the resting pointer, the message says so.
zurueck_bis() {
  local ende=$((SECONDS + $1))
  while [ $SECONDS -lt $ende ]; do
    zeigt "l['orte'].get('box Eins') == l['zeiger'] and l['toast'] == 'Erledigung zurückgenommen'" && return 0
    sleep 0.05
  done
  return 1
}

# Complete "Eins" with its box, Ctrl+Z, then click again where the pointer rests, at once and after
# about 0.8 s: the row brought back is completed; "Vier", which had slid there meanwhile, stays
# (the list is in title order).
fall_rueckgaengig() {
  printf '%s\n' "Eins|0" "Zwei|0" "Drei|0" "Vier|0" | anlegen
  local warten versuch
  for warten in 0.3 0.8; do
    # Ctrl+Z takes back what the standing message offers; on a slow machine the message (5 s) may
    # be gone before the key comes: then the round starts again.
    for versuch in 1 2 3; do
      fenster_mit rueckgaengig
      hin "box Eins"
      xdotool click 1
      warten_bis "Eins erledigt" zeigt "'Eins' not in l['zeilen']"
      zeigt "l['orte']['box Vier'] == l['zeiger']" || fehler "Vier liegt nicht unter dem Zeiger"
      xdotool key ctrl+z
      if zurueck_bis 20; then break; fi
      [ "$versuch" -lt 3 ] || fehler "Ctrl+Z kam dreimal erst nach der Meldung"
      echo "rueckgaengig: die Meldung war vor Ctrl+Z schon weg, noch einmal"
      senden POST "/api/eintraege/$(titel_id_erledigt Eins)/zuruecknehmen" >/dev/null
      beenden
    done
    [ "$warten" = 0.3 ] || sleep 0.5
    xdotool click 1
    warten_bis "Eins wieder erledigt ($warten s)" bash -c "[ \"\$(curl -sf 'http://127.0.0.1:$(port)/api/eintraege?ansicht=erledigt' | grep -c '\"titel\": *\"Eins\"')\" = 1 ]"
    sleep 1.5
    [ "$(erledigt)" = Eins ] || fehler "nach $warten s erledigt: $(erledigt)"
    # Back to the start for the next round: the completion taken back over the server.
    senden POST "/api/eintraege/$(titel_id_erledigt Eins)/zuruecknehmen" >/dev/null
    beenden
    echo "rueckgaengig: Klick nach etwa $warten s erledigte die zurückgeholte Zeile"
  done
}

# Text typed into "Aktueller Stand", the entry moved to the trash over the server, then the field
# left by Tab, by Escape or by a click on another entry: the text stays in the field with the reason;
# restoring the entry saves it, "Text verwerfen" drops it.
fall_papierkorb() {
  printf '%s\n' "Dachrinne|1" "Keller|2" | anlegen
  local weg grund='Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.'
  for weg in Tab Escape klick; do
    fenster_mit papierkorb
    local id
    id=$(titel_id Dachrinne)
    hin "zeile Dachrinne"
    xdotool click 1
    warten_bis "Dachrinne offen" zeigt "l['eintrag'] == 'Dachrinne|offen' and l['orte']['stand']"
    hin stand
    xdotool click 1
    warten_bis "Fokus im Stand" zeigt "l['fokus'] == 'dStand'"
    xdotool type --delay 80 "Leiter geholt"
    warten_bis "Text im Feld" zeigt "l['stand'] == 'an|Leiter geholt'"
    senden DELETE "/api/eintraege/$id" >/dev/null
    case $weg in
      Tab) xdotool key Tab ;;
      Escape) xdotool key Escape ;;
      klick) hin "zeile Keller"; xdotool click 1 ;;
    esac
    warten_bis "Text gehalten ($weg)" zeigt "l['eintrag'] == 'Dachrinne|geloescht' and l['stand'] == 'an|Leiter geholt' and l['gehalten'].startswith('Nicht gespeichert: $grund') and l['toast'] == '$grund'"
    if [ "$weg" = Escape ]; then
      hin verwerfen
      xdotool click 1
      warten_bis "Text verworfen" zeigt "l['stand'] == 'aus|' and not l['gehalten']"
      [ -z "$(api "/api/eintraege/$id" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("stand") or "")')" ] || fehler "verworfener Text gespeichert"
      senden POST "/api/eintraege/$id/wiederherstellen" >/dev/null
    else
      hin wiederherstellen
      xdotool click 1
      warten_bis "Text gespeichert ($weg)" bash -c "curl -sf http://127.0.0.1:$(port)/api/eintraege/$id | grep -q '\"stand\": *\"Leiter geholt\"'"
      senden PATCH "/api/eintraege/$id" '{"stand": ""}' >/dev/null
    fi
    beenden
    echo "papierkorb: nach $weg blieb der Text mit dem Grund im Feld"
  done
}

# The import preview by keys: Tab reaches every row's box, Space leaves "Keller räumen" out and the
# focus stays on its box.
fall_vorschau() {
  printf '%s\n' "Schon da|" | anlegen
  fenster_mit vorschau
  local reihe="" i
  for i in 1 2 3 4 5; do
    local vorher
    vorher=$(wert "l['fokus']")
    xdotool key Tab
    warten_bis "Tab $i" zeigt "l['fokus'] != '$vorher'"
    reihe="$reihe$(wert "l['fokus']");"
  done
  [ "$reihe" = "keine;box Fenster putzen;box Keller räumen;box Dachrinne;importieren;" ] || fehler "Tab-Folge: $reihe"
  xdotool key shift+Tab
  warten_bis "zurück auf Dachrinne" zeigt "l['fokus'] == 'box Dachrinne'"
  xdotool key shift+Tab
  warten_bis "zurück auf Keller" zeigt "l['fokus'] == 'box Keller räumen'"
  xdotool key space
  warten_bis "Keller abgewählt" zeigt "l['vorschau'] == 'true,false,true' and l['fokus'] == 'box Keller räumen'"
  echo "vorschau: $reihe Leertaste wählt ab, der Fokus bleibt"
  beenden
}

[ "${EINGABEN_LAST:-0}" != 1 ] || last_an 300
"fall_$fall"
echo "eingaben_test $fall: ok"
