#!/usr/bin/env bash
# The page's keyboard in the real window (WebKitGTK on a virtual X display), keys typed from
# outside with xdotool: the settings sheet and the template date question keep the focus on
# Shift+Tab, which WebKitGTK names "Unidentified"; every date field takes a date typed key by key
# (digits, dots, a two-digit year) in the German and the C locale. What the page saw comes back
# through its device settings (tasten.js, datum.js).
# Usage: tasten_test.sh MERIVO PAGE CASE   (cases: see the end of this file)
set -Eeuo pipefail
merivo=$1
seite=$2
fall=$3
hier=$(cd "$(dirname "$0")" && pwd)

source "$hier/rahmen.sh"
anzeige_starten
programm_umgebung
takt=0.1
bericht_der_seite() { echo "Seite sah: $(geraet)"; }

geraet() { api /api/geraet; }
# The page's report $1 (a device setting) holds the extended regular expression $2.
gemeldet() { geraet | grep -Eq "\"$1\": *\"?[^\"]*$2"; }
# The keys the page saw, one per line: key|code|Shift|where the focus stood.
tasten() { geraet | /usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin).get("test-tasten", [])))'; }
tasten_gezaehlt() { [ "$(tasten | wc -l)" -ge "$1" ]; }

# The entry "Silikonfugen erneuern", made by the program itself (headless) before the window starts.
anlegen() {
  kopflos_starten
  silikon=$(curl -sf -X POST -H 'content-type: application/json' -d '{"titel": "Silikonfugen erneuern"}' \
    "http://127.0.0.1:$(port)/api/eintraege" | grep -o '"id": *[0-9]*' | head -1 | grep -o '[0-9]*$') ||
    fehler "Eintrag nicht angelegt"
  beenden
}

# The window with the real page and the hook for scene $1, focused, the scene set.
fenster_mit() {
  sed "s/SZENE/$1/g; s/LAUF/$((lauf + 1))/" "$hier/tasten.js" | seite_mit_skript "$seite"
  KH_SEITE=$tmp/seite.html starten
  fenster_finden
  xdotool windowfocus --sync "$wid"
  warten_bis "Szene $1" gemeldet test-bereit "$1-$lauf\""
}
status_von() { api "/api/eintraege/$silikon" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["status"])'; }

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

# "Jetzt verwenden …" by Enter: the date question takes 0310YYYY typed key by key (80 and 250 ms
# per key), Enter makes the entry with that date and opens it with the focus on its title, and a second
# Enter opens the settings no more. Shift+Tab goes round inside the question.
fall_frage() {
  anlegen
  local verzug tag=2 jahr=$(($(date +%Y) + 1))
  for verzug in 80 250; do
    tag=$((tag + 1))
    fenster_mit frage
    xdotool key --clearmodifiers Return
    warten_bis "Frage offen" gemeldet test-lage 'frage:input.text=[|]'
    xdotool key --delay 200 shift+Tab shift+Tab
    warten_bis "Umschalt+Tab in der Frage" gemeldet test-lage 'frage:button'
    xdotool key --delay 200 Tab Tab
    warten_bis "zurück im Feld" gemeldet test-lage 'frage:input.text=[|]'
    ! tasten | grep -v '|frage:\||blatt:button.button.verwenden' | grep -q . || fehler "eine Taste kam außerhalb der Frage an: $(tasten)"
    xdotool type --delay $verzug "0${tag}10$jahr"
    warten_bis "Datum im Feld ($verzug ms)" gemeldet test-lage "frage:input.text=0${tag}10$jahr"
    xdotool key Return
    warten_bis "Eintrag mit dem Datum ($verzug ms)" bash -c "curl -sf http://127.0.0.1:$(port)/api/eintraege | grep -q '\"faellig\": *\"$jahr-10-0$tag\"'"
    warten_bis "Titel im Fokus" gemeldet test-lage 'eintrag:textarea.textarea#dTitel[|]blatt-zu'
    xdotool key Return
    sleep 1
    gemeldet test-lage 'blatt-zu' || fehler "zweites Enter öffnete die Einstellungen"
    beenden
  done
}

# ---- Date fields ----

# The entries the date fields belong to, made headless: $silikon (due date, hidden until),
# $filter (weekly, completed on a typed day), $zelt (an order), $tuer (the postpone menu).
datum_anlegen() {
  kopflos_starten
  neu() {
    curl -sf -X POST -H 'content-type: application/json' -d "$1" "http://127.0.0.1:$(port)/api/eintraege" |
      /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
  }
  silikon=$(neu '{"titel": "Silikonfugen erneuern"}') || fehler "Eintrag nicht angelegt"
  filter=$(neu '{"titel": "Filter tauschen", "intervall": {"anzahl": 1, "einheit": "wochen", "berechnung": "ab_erledigung"}}') || fehler "Eintrag nicht angelegt"
  zelt=$(neu '{"titel": "Zelt", "bestellung": {"status": "bestellt"}}') || fehler "Eintrag nicht angelegt"
  tuer=$(neu '{"titel": "Tür ölen"}') || fehler "Eintrag nicht angelegt"
  beenden
}

# The window with the real page and the date hook.
datum_fenster() {
  seite_mit_skript "$seite" <"$hier/datum.js"
  KH_SEITE=$tmp/seite.html starten
  fenster_finden
  xdotool windowfocus --sync "$wid"
}

# The page puts the focus into field $1 of entry $2 and says when the keys may come.
schritt=0
ziel() {
  schritt=$((schritt + 1))
  local z="$1:${2:-0}:$schritt"
  curl -sf -X PUT -H 'content-type: application/json' -d "{\"test-ziel\": \"$z\"}" "http://127.0.0.1:$(port)/api/geraet" >/dev/null ||
    fehler "Ziel $z nicht gesetzt"
  warten_bis "bereit: $z" gemeldet test-bereit "$z\""
}

# What is stored for field $1 now (a completion: the days of all of them).
gespeichert() {
  local id
  case $1 in faellig | zu) id=$silikon ;; erl) id=$filter ;; rueckgabe | garantie) id=$zelt ;; anders) id=$tuer ;; frage) id= ;; esac
  if [ "$1" = frage ]; then
    api /api/eintraege | /usr/bin/python3 -c 'import json,sys; print(" ".join(sorted(e["faellig"] or "" for e in json.load(sys.stdin) if e["titel"] == "Umzug")))'
    return
  fi
  api "/api/eintraege/$id" | /usr/bin/python3 -c '
import json, sys
e = json.load(sys.stdin)
b = e.get("bestellung") or {}
print({"faellig": e["faellig"], "anders": e["faellig"], "zu": e["zurueckgestellt_bis"],
       "rueckgabe": b.get("rueckgabe_bis"), "garantie": b.get("garantie_bis"),
       "erl": " ".join(h["datum"] for h in e.get("historie", []))}["'"$1"'"])'
}
enthaelt() { gespeichert "$1" | grep -qw -- "$2"; }

# The day field $1 takes in run $2 for the typed form number $3: after today for the fields that
# take only such a day, before it for a completion; each run and form a day of its own.
tag_fuer() {
  local jahr=$(($(date +%Y) + 1 + $2))
  [ "$1" = erl ] && jahr=$(($(date +%Y) - $2))
  printf '%04d-%02d-%02d' "$jahr" "$((2 + $3))" "$((10 + 3 * $3 + $2))"
}
# The text typed for a day: "24122027" (digits), "24.12.2027" (dots), "24.12.27" (a two-digit year).
getippt() {
  local j=${1:0:4} m=${1:5:2} t=${1:8:2}
  case $2 in
    ziffern) echo "$t$m$j" ;;
    punkte) echo "$((10#$t)).$((10#$m)).$j" ;;
    kurz) echo "$((10#$t)).$((10#$m)).${j:2}" ;;
  esac
}

# Leaves the field as a user does: Tab, or Enter where a menu or a question takes the date; a
# completion's day goes out with the pane's "Erledigt".
verlassen() {
  case $1 in
    anders | frage) xdotool key Return ;;
    *) xdotool key Tab ;;
  esac
  if [ "$1" = erl ]; then ziel erledigen; fi
}

# Every date field in the window, typed key by key at 80 or 250 ms ($1 is "LOCALE_MS", e.g.
# "de_80"; the locale "de" or "c"): each form of a date is stored as the day meant; "31.9.27" and
# "3.10.0027" are refused with their word, the text kept in the field and nothing stored.
fall_datum() {
  local sprache=${1%%_*} verzug=${1#*_}
  if [ "$sprache" = de ]; then
    mkdir -p "$tmp/locale"
    localedef -i de_AT -f UTF-8 "$tmp/locale/de_AT.UTF-8" >/dev/null 2>&1 || [ -d "$tmp/locale/de_AT.UTF-8" ] ||
      fehler "die deutsche Sprachumgebung ließ sich nicht bauen"
    umgebung=(LOCPATH="$tmp/locale" LANG=de_AT.UTF-8 LC_ALL=de_AT.UTF-8 LANGUAGE=de_AT)
  else
    umgebung=(LANG=C LC_ALL=C LANGUAGE=)
  fi
  datum_anlegen
  local runde feld id f form iso text vorher gut=0 abgewiesen=0
  runde=$([ "$verzug" = 80 ] && echo 1 || echo 2)
  datum_fenster
  for feld in faellig zu erl rueckgabe garantie anders; do
    case $feld in faellig | zu) id=$silikon ;; erl) id=$filter ;; rueckgabe | garantie) id=$zelt ;; anders) id=$tuer ;; frage) id=0 ;; esac
    f=0
    for form in ziffern punkte kurz; do
      iso=$(tag_fuer "$feld" "$runde" "$f")
      text=$(getippt "$iso" "$form")
      f=$((f + 1))
      ziel "$feld" "$id"
      xdotool type --delay "$verzug" "$text"
      verlassen "$feld"
      warten_bis "$feld: »$text« als $iso ($verzug ms, $1)" enthaelt "$feld" "$iso"
      gut=$((gut + 1))
    done
    for text in 31.9.27 3.10.0027; do
      vorher=$(gespeichert "$feld")
      ziel "$feld" "$id"
      xdotool type --delay "$verzug" "$text"
      verlassen "$feld"
      warten_bis "$feld: »$text« abgewiesen ($verzug ms, $1)" gemeldet test-lage "falsch=$text[|](Den 31[.]9[.]|Das Jahr 0027)"
      sleep 0.5
      [ "$(gespeichert "$feld")" = "$vorher" ] || fehler "$feld: »$text« wurde gespeichert: $(gespeichert "$feld")"
      abgewiesen=$((abgewiesen + 1))
      [ "$feld" != frage ] || xdotool key Escape
    done
  done
  beenden
  echo "Datumsfelder ($1): $gut von $gut getippten Tagen gespeichert, $abgewiesen von $abgewiesen unmöglichen abgewiesen"
}

"fall_${fall%%_*}" ${fall#*_}
echo "tasten_test $fall: ok"
