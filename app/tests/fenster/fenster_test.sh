#!/usr/bin/env bash
# The desktop window of the real program on a virtual X display (Xvfb), observed from outside:
# X window properties (xdotool), screenshots (ImageMagick), and what the page tells the server.
# Usage: fenster_test.sh MERIVO CASE   (cases: see the end of this file)
set -Eeuo pipefail
merivo=$1
fall=$2
hier=$(cd "$(dirname "$0")" && pwd)

source "$hier/rahmen.sh"
[ "$fall" = ohne_anzeige ] || anzeige_starten
programm_umgebung

# The program's visible windows directly under the root window (the search lists the root too).
toplevel_fenster() {
  local wurzel
  wurzel=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  xdotool search --onlyvisible --maxdepth 1 --pid "$pid" --name '' | grep -vx "$((wurzel))" || true
}
menue_offen() { [ "$(toplevel_fenster | wc -l)" -ge 2 ]; }
# Sets X, Y, WIDTH, HEIGHT of the window.
geometrie() { eval "$(xdotool getwindowgeometry --shell "$1")"; }

eintrag_da() { api /api/eintraege | grep -q "\"titel\": *\"$1\""; }

bildschirm() { import -window root "$tmp/bild.png"; }
# The colour of one pixel of the screen, as RRGGBB.
pixel() { bildschirm && convert "$tmp/bild.png" -crop "1x1+$1+$2" -format '%[hex:p{0,0}]' info: | cut -c1-6; }
pixel_ist() { [ "$(pixel "$1" "$2")" = "$3" ]; }
# The web view's part of the window (below the menu bar) as an ImageMagick crop.
ansicht() { echo "$((WIDTH - 4))x$((HEIGHT - 34))+$((X + 2))+$((Y + 32))"; }
farben_in_ansicht() {
  bildschirm
  convert "$tmp/bild.png" -crop "$(ansicht)" +repage -unique-colors -format '%w' info:
}
gezeichnet() { [ "$(farben_in_ansicht)" -gt 2 ]; }
haeufigste_farbe() {
  convert "$tmp/bild.png" -crop "$(ansicht)" +repage -format %c histogram:info:- | sort -rn | head -1 | grep -o '#[0-9A-F]\{6\}' | head -1
}

# The window opens with its title and first-start size, runs the version script before the
# page's own script, shows what the server serves; Ctrl+, reaches the page's settings hook and
# the menu item "Nach Updates suchen …" its update hook.
fall_seite() {
  KH_SEITE=$hier/seite.html starten
  fenster_finden
  warten_bis "Erststart-Größe 1280x820" groesse_ist "$wid" "1280,820"
  geometrie "$wid"
  warten_bis "Version aus der Seite" eintrag_da "version:string:0.1.23"
  warten_bis "Seite gezeichnet" pixel_ist $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) 3366CC
  ! eintrag_da einstellungen || fehler "Einstellungen ohne Tastendruck aufgerufen"
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers ctrl+comma
  warten_bis "Einstellungen über Strg+," eintrag_da einstellungen
  # The menu "Merivo", then its second item (the first is the about item).
  xdotool mousemove --sync $((X + 15)) $((Y + 10)) click 1
  warten_bis "Menü offen" menue_offen
  xdotool key Down Down Return
  warten_bis "Nach Updates suchen" eintrag_da "updates:true"
  beenden_mit TERM
}

# Without a page file the built-in page is drawn: not blank and not the error page.
fall_eingebaut() {
  starten
  fenster_finden
  geometrie "$wid"
  warten_bis "Seite gezeichnet" gezeichnet
  [ "$(haeufigste_farbe)" != "#F6F7F7" ] || fehler "Fehlerseite statt der Seite"
  beenden_mit TERM
}

# A database of a newer schema: the server reports why on standard error and the window shows
# the built-in error page.
fall_fehlerseite() {
  sqlite3 "$KH_DB" "PRAGMA user_version = 99;"
  starten
  warten_bis "Meldung des Servers" grep -q "^Merivo-Server beendet: " "$tmp/err.$lauf"
  fenster_finden
  geometrie "$wid"
  warten_bis "Fehlerseite gezeichnet" gezeichnet
  [ "$(haeufigste_farbe)" = "#F6F7F7" ] || fehler "keine Fehlerseite: $(haeufigste_farbe)"
  beenden_mit TERM
}

# A link with a target: https goes to the desktop's opener as one argument, mailto goes nowhere,
# and no second window opens. The page may write to the clipboard on a click.
fall_links() {
  mkdir -p "$tmp/bin"
  cp "$hier/xdg-open" "$tmp/bin/"
  export MERIVO_OEFFNER_PROTOKOLL=$tmp/geoeffnet
  PATH=$tmp/bin:$PATH KH_SEITE=$hier/seite.html starten
  fenster_finden
  geometrie "$wid"
  warten_bis "Seite geladen" eintrag_da "version:string:0.1.23"
  warten_bis "Seite gezeichnet" pixel_ist $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) 3366CC
  # The mail link first: once the web link has arrived, the mail link was handled too.
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 6)) click 1
  warten_bis "Aufruf des Öffners" grep -q -- '---' "$MERIVO_OEFFNER_PROTOKOLL"
  local erwartet
  erwartet=$(printf '%s\n%s' 'https://example.org/pfad?a=1&b=zwei%20drei' '---')
  [ "$(cat "$MERIVO_OEFFNER_PROTOKOLL")" = "$erwartet" ] || fehler "Öffner bekam: $(cat "$MERIVO_OEFFNER_PROTOKOLL")"
  [ "$(toplevel_fenster | wc -l)" = 1 ] || fehler "sichtbare Fenster: $(toplevel_fenster)"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT * 5 / 6)) click 1
  warten_bis "Kopieren in die Zwischenablage" eintrag_da kopiert
  beenden_mit TERM
}

# Size and position survive a restart (closed with Ctrl+Q, then with SIGTERM); a corrupt state
# file gives the first-start size; a position off the screen is dropped.
fall_zustand() {
  local datei=$XDG_CONFIG_HOME/merivo/fenster.json
  starten
  fenster_finden
  xdotool windowsize --sync "$wid" 900 700
  xdotool windowmove --sync "$wid" 50 60
  warten_bis "neue Lage" bash -c "xdotool getwindowgeometry $wid | grep -q 'Position: 50,60' && xdotool getwindowgeometry $wid | grep -q 'Geometry: 900x700'"
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers ctrl+q
  local rc=0
  wait "$pid" || rc=$?
  [ $rc -eq 0 ] || fehler "Exit-Status $rc nach Strg+Q"
  [ -f "$datei" ] || fehler "kein Fensterzustand gespeichert"

  starten
  fenster_finden
  warten_bis "wiederhergestellt 50,60 900x700" lage_ist "$wid" "50,60,900,700"
  beenden_mit TERM
  grep -q '"breite": 900' "$datei" || fehler "nach SIGTERM: $(cat "$datei")"

  echo '{"breite": 900, "hoehe": 7' >"$datei"
  starten
  fenster_finden
  warten_bis "Erststart-Größe nach kaputter Datei" groesse_ist "$wid" "1280,820"
  beenden_mit TERM

  echo '{"breite": 700, "hoehe": 600, "x": 5000, "y": 4000, "maximiert": false, "vollbild": false}' >"$datei"
  starten
  fenster_finden
  warten_bis "Größe 700x600" groesse_ist "$wid" "700,600"
  geometrie "$wid"
  [ "$X" -lt 1500 ] && [ "$Y" -lt 1100 ] || fehler "Fenster außerhalb des Bildschirms bei $X,$Y"
  beenden_mit TERM
}

# With a window manager: a window saved maximized opens maximized; "Zoomen" in the menu "Fenster"
# toggles it; closing it maximized keeps the unmaximized size for later.
fall_maximiert() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=("$!")
  warten_bis "Fensterverwaltung" bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
  local datei=$XDG_CONFIG_HOME/merivo/fenster.json
  mkdir -p "$(dirname "$datei")"
  echo '{"breite": 900, "hoehe": 700, "x": 40, "y": 50, "maximiert": true, "vollbild": false}' >"$datei"
  starten
  fenster_finden
  warten_bis "maximiert geöffnet" gross "$wid"
  zoomen "$wid"
  warten_bis "wieder 900x700" bash -c "xdotool getwindowgeometry $wid | grep -q 'Geometry: 900x700'"
  zoomen "$wid"
  warten_bis "wieder maximiert" gross "$wid"
  xdotool key --clearmodifiers ctrl+q
  local rc=0
  wait "$pid" || rc=$?
  [ $rc -eq 0 ] || fehler "Exit-Status $rc nach Strg+Q"
  grep -q '"maximiert": true' "$datei" && grep -q '"breite": 900' "$datei" && grep -q '"hoehe": 700' "$datei" ||
    fehler "gespeichert: $(cat "$datei")"
}
lage() { geometrie "$1" && echo "$X,$Y,$WIDTH,$HEIGHT"; }
lage_ist() { [ "$(lage "$1")" = "$2" ]; }
groesse_ist() { geometrie "$1" && [ "$WIDTH,$HEIGHT" = "$2" ]; }
gross() { geometrie "$1" && [ "$WIDTH" -gt 1400 ] && [ "$HEIGHT" -gt 1000 ]; }
# "Zoomen", the second item of the last menu: F10 opens the first menu, Left wraps to the last.
zoomen() {
  xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers F10
  warten_bis "Menü offen" menue_offen
  xdotool key Left Down Down Return
}

# Undo and redo keys act in a page field as the menu's items do: Ctrl+Z takes back the typing,
# Ctrl+Shift+Z brings it back. A field whose page takes Ctrl+Z itself keeps the key to itself.
fall_widerrufen() {
  KH_SEITE=$hier/eingabe.html starten
  fenster_finden
  geometrie "$wid"
  warten_bis "Seite geladen" eintrag_da bereit
  warten_bis "Seite gezeichnet" gezeichnet
  xdotool mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + HEIGHT / 2)) click 1
  warten_bis "Feld der Seite im Fokus" eintrag_da "eigen:fokus"
  xdotool type --delay 50 xy
  warten_bis "getippt" eintrag_da "eigen:insertText:xy"
  xdotool key --clearmodifiers ctrl+z
  warten_bis "Strg+Z bei der Seite" eintrag_da "eigen:strg-z"

  xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + HEIGHT / 2)) click 1
  warten_bis "Feld im Fokus" eintrag_da "feld:fokus"
  xdotool type --delay 50 abc
  warten_bis "getippt" eintrag_da "feld:insertText:abc"
  xdotool key --clearmodifiers ctrl+z
  warten_bis "widerrufen mit Strg+Z" eintrag_da "feld:historyUndo:"
  xdotool key --clearmodifiers ctrl+shift+z
  warten_bis "wiederholt mit Strg+Umschalt+Z" eintrag_da "feld:historyRedo:abc"
  ! curl -sf "http://127.0.0.1:$(port)/api/eintraege" | grep -q '"titel": *"eigen:history' ||
    fehler "im Feld der Seite widerrufen, obwohl die Seite Strg+Z selbst nahm"
  beenden_mit TERM
}

# A termination signal ends the program within 2 s with the window state saved, also while a
# modal dialog or a menu holds the input (about dialog with SIGTERM, open menu with SIGINT and
# with SIGHUP, the terminal closed).
# The about dialog shows the app's icon.
fall_signal() {
  local datei=$XDG_CONFIG_HOME/merivo/fenster.json art signal
  for art in ueber:TERM menue:INT menue:HUP; do
    signal=${art#*:}
    rm -f "$datei"
    starten
    fenster_finden
    xdotool windowsize --sync "$wid" 900 700
    warten_bis "900x700" groesse_ist "$wid" "900,700"
    geometrie "$wid"
    xdotool mousemove --sync $((X + 15)) $((Y + 10)) click 1
    warten_bis "Menü offen" menue_offen
    if [ "${art%:*}" = ueber ]; then
      xdotool key Down Return
      warten_bis "Info-Dialog" info_dialog
      symbol_im_dialog
    fi
    kill -"$signal" "$pid"
    local rc=0 i
    for i in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && fehler "läuft 2 s nach SIG$signal noch (${art%:*} offen)"
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fehler "Exit-Status $rc nach SIG$signal"
    grep -q '"breite": 900' "$datei" || fehler "Fensterzustand nach SIG$signal: $(cat "$datei" 2>&1)"
  done
}
# The about dialog: the program's visible window of the type "dialog" whose title names Merivo.
# The open menu "Merivo" is a window of that name too, but a menu.
info_dialog() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" --name 'Merivo' 2>/dev/null); do
    [ "$w" != "$wid" ] || continue
    if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG'; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# The icon's dark ground (#1C2B29) fills a good part of the dialog's logo.
symbol_im_dialog() {
  local dialog
  dialog=$(info_dialog) || fehler "Info-Dialog nicht mehr sichtbar"
  warten_bis "Symbol im Info-Dialog" dialog_zeigt_symbol "$dialog"
}
dialog_zeigt_symbol() {
  geometrie "$1"
  bildschirm
  local n
  n=$(convert "$tmp/bild.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -fill white +opaque '#1C2B29' \
    -fill black -opaque '#1C2B29' -format '%[fx:int(w*h*(1-mean))]' info:)
  [ "$n" -gt 5000 ]
}

# What was typed into the detail pane is stored whatever ends the program, also right after the
# typing: Ctrl+W, Ctrl+Q, Alt+F4 and the close button of the window manager's frame, SIGTERM
# (logout), SIGHUP; into "Aktueller Stand" and "Beschreibung" in turn. Every end leaves the
# database in its one file.
fall_sichern() {
  fensterverwaltung
  # A German keyboard has the umlauts: xdotool need not map keys of its own while typing.
  setxkbmap -layout de
  heizung_anlegen
  local art text feld=dStand spalte=stand
  for art in ctrl+w ctrl+q alt+F4 knopf TERM HUP; do
    text="Notiz $art: Grüße äöüß Ende"
    seite_mit_hook "$art" "$feld"
    KH_SEITE=$tmp/seite.html starten
    fenster_finden
    xdotool windowfocus --sync "$wid"
    warten_bis "Feld bereit ($art)" eintrag_da "bereit-$art"
    tippen_und_schliessen "$text" "$art"
    local rc=0
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fehler "Exit-Status $rc nach $art"
    local gespeichert
    gespeichert=$(sqlite3 "$KH_DB" "SELECT $spalte FROM eintraege WHERE titel = 'Heizung warten'")
    [ "$gespeichert" = "$text" ] || fehler "nach $art in $feld gespeichert: '$gespeichert' statt '$text'"
    [ ! -e "$KH_DB-wal" ] && [ ! -e "$KH_DB-shm" ] || fehler "nach $art liegen -wal/-shm neben der Datenbank"
    if [ $feld = dStand ]; then feld=dBeschreibung spalte=beschreibung; else feld=dStand spalte=stand; fi
  done
  # The file alone, elsewhere, holds everything.
  cp "$KH_DB" "$tmp/kopie.db"
  [ "$(sqlite3 "$tmp/kopie.db" "SELECT beschreibung FROM eintraege WHERE titel = 'Heizung warten'")" = "Notiz HUP: Grüße äöüß Ende" ] ||
    fehler "Kopie der Datenbankdatei unvollständig"
}

# A save refused at the end is not lost in silence. The entry goes to the trash from elsewhere
# while its note is being typed: Ctrl+W keeps the window open with the server's reason shown in the
# page; the entry is restored, the user types on, the entry goes to the trash again, and Ctrl+W
# again keeps the window open with the reason; a Ctrl+W right after ends the program with the note
# and the reason in the log. SIGTERM ends it at once with both in the log.
fall_verweigert() {
  fensterverwaltung
  local id art text
  heizung_anlegen
  id=$heizung
  for art in ctrl+w TERM; do
    text="Notiz $art verworfen"
    seite_mit_hook "$art" dStand
    KH_SEITE=$tmp/seite.html starten
    fenster_finden
    xdotool windowfocus --sync "$wid"
    warten_bis "Feld bereit ($art)" eintrag_da "bereit-$art"
    xdotool type --delay 20 "$text"
    curl -sf -X DELETE "http://127.0.0.1:$(port)/api/eintraege/$id" >/dev/null || fehler "nicht in den Papierkorb gelegt"
    local rc=0
    if [ $art = TERM ]; then
      kill -TERM "$pid"
    else
      local mal
      for mal in 1 2; do
        xdotool key --clearmodifiers ctrl+w
        warten_bis "Fehler in der Seite gezeigt ($mal)" meldungen_sind "$mal"
        kill -0 "$pid" 2>/dev/null || fehler "nach verweigertem Speichern ($mal) beendet"
        fenster_sichtbar || fehler "Fenster nach verweigertem Speichern ($mal) zu"
        xdotool windowfocus --sync "$wid"
        [ $mal = 2 ] && break
        curl -sf -X POST "http://127.0.0.1:$(port)/api/eintraege/$id/wiederherstellen" >/dev/null || fehler "nicht wiederhergestellt"
        xdotool type --delay 20 " weiter"
        curl -sf -X DELETE "http://127.0.0.1:$(port)/api/eintraege/$id" >/dev/null || fehler "nicht wieder in den Papierkorb gelegt"
      done
      xdotool key --clearmodifiers ctrl+w
    fi
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fehler "Exit-Status $rc nach $art"
    # (The keys and the close come from two clients here: the last keys may come after the close.)
    grep -q "Beim Beenden nicht gespeichert (.*Papierkorb.*): {\"stand\":\"Notiz $art" "$tmp/aus.$lauf" ||
      fehler "nach $art nicht im Protokoll: $(grep -i gespeichert "$tmp/aus.$lauf")"
    # Back out of the trash for the next run.
    kopflos_starten
    curl -sf -X POST "http://127.0.0.1:$(port)/api/eintraege/$id/wiederherstellen" >/dev/null || fehler "nicht wiederhergestellt"
    beenden_mit TERM
  done
}

# Every way of closing right after typing, beside a load on every core and on memory that the
# test makes itself: each key typed before the close is stored, and the end waited for all of them.
# The text is long enough that the page takes it for longer than a close used to wait.
fall_sichern_last() {
  fensterverwaltung
  setxkbmap -layout de
  heizung_anlegen
  local art text gespeichert rc
  for art in ctrl+w ctrl+q alt+F4 knopf TERM HUP; do
    text="Notiz $art unter Last: Grüße äöüß $(printf 'abcdefghij%.0s' $(seq 30)) Ende"
    seite_mit_hook "$art" dStand
    KH_SEITE=$tmp/seite.html starten
    fenster_finden
    xdotool windowfocus --sync "$wid"
    warten_bis "Feld bereit ($art)" eintrag_da "bereit-$art"
    last_an 120
    tippen_und_schliessen "$text" "$art" 0
    rc=0
    wait "$pid" || rc=$?
    last_aus
    [ $rc -eq 0 ] || fehler "Exit-Status $rc nach $art"
    gespeichert=$(sqlite3 "$KH_DB" "SELECT stand FROM eintraege WHERE titel = 'Heizung warten'")
    [ "$gespeichert" = "$text" ] || fehler "nach $art unter Last gespeichert: '$gespeichert' statt '$text'"
    ! grep -q "nicht alle Tasten" "$tmp/aus.$lauf" || fehler "nach $art: $(grep Tasten "$tmp/aus.$lauf")"
  done
}

# The window manager's close (`wmctrl -c`) while a menu of the menu bar is open, opened by F10 (the
# menu bar holds the input) and by a click: the menu closes and the program ends as by the close
# button, with the window state saved.
fall_menue_schliessen() {
  fensterverwaltung
  local datei=$XDG_CONFIG_HOME/merivo/fenster.json art
  for art in F10 klick; do
    rm -f "$datei"
    starten
    fenster_finden
    geometrie "$wid"
    if [ $art = F10 ]; then
      xdotool windowfocus --sync "$wid"
      xdotool key --clearmodifiers F10
    else
      xdotool mousemove --sync $((X + 15)) $((Y + 10)) click 1
    fi
    warten_bis "Menü offen ($art)" menue_offen
    wmctrl -i -c "$wid"
    local i
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -0 "$pid" 2>/dev/null && fehler "läuft 20 s nach wmctrl -c bei offenem Menü ($art) noch"
    local rc=0
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fehler "Exit-Status $rc nach wmctrl -c ($art)"
    [ -f "$datei" ] || fehler "kein Fensterzustand gespeichert ($art)"
  done
}

# The page told the test $1 errors that name the trash.
meldungen_sind() {
  [ "$(curl -sf "http://127.0.0.1:$(port)/api/eintraege" | grep -o '"titel": *"meldung:[^"]*Papierkorb' | wc -l)" = "$1" ]
}

# openbox as the window manager (Alt+F4, the frame's close button).
fensterverwaltung() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=("$!")
  warten_bis "Fensterverwaltung" bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}

# The entry "Heizung warten", made by the program itself (headless) before the window starts;
# sets heizung to its id.
heizung_anlegen() {
  kopflos_starten
  heizung=$(curl -sf -X POST -H 'content-type: application/json' -d '{"titel": "Heizung warten"}' \
    "http://127.0.0.1:$(port)/api/eintraege" | grep -o '"id": *[0-9]*' | head -1 | grep -o '[0-9]*$') ||
    fehler "Eintrag nicht angelegt"
  beenden_mit TERM
}

# The real page with the test hook for run $1 and field $2.
seite_mit_hook() {
  [ -f "${MERIVO_TESTSEITE:-}" ] || fehler "MERIVO_TESTSEITE nennt keine Seite"
  sed "s/LAUF/$1/; s/FELD/$2/" "$hier/sichern.js" | seite_mit_skript "$MERIVO_TESTSEITE"
}

# Types $1, then closes the window as the user does (Ctrl+W, Ctrl+Q, Alt+F4, "knopf": the frame's
# close button) or sends the signal $2; $3 ms between the keys (20 when not given). Keys and a
# closing key go in one run of xdotool: as two clients their events could reach the program in
# another order.
tippen_und_schliessen() {
  local tasten pause=${3:-20}
  tasten=$(tastennamen "$1")
  case $2 in
    ctrl+* | alt+*) xdotool key --delay "$pause" $tasten "$2" ;;
    knopf) xdotool key --delay "$pause" $tasten
           xdotool mousemove --sync $(schliessknopf) click 1 ;;
    *) xdotool key --delay "$pause" $tasten
       kill -"$2" "$pid" ;;
  esac
}
# The key names (keysyms) of a text's characters.
tastennamen() {
  local i z
  for ((i = 0; i < ${#1}; i++)); do
    z=${1:i:1}
    case $z in
      ' ') echo space ;; ':') echo colon ;; '+') echo plus ;; ä) echo adiaeresis ;;
      ö) echo odiaeresis ;; ü) echo udiaeresis ;; ß) echo ssharp ;; *) echo "$z" ;;
    esac
  done
}
# Where openbox's close button is: the last one at the right end of the frame's title bar, which
# lies above the window by the frame's top extent (xwininfo tells where the window itself lies).
schliessknopf() {
  local l r o u x y b
  read -r l r o u < <(xprop -id "$wid" _NET_FRAME_EXTENTS | grep -o '[0-9, ]*$' | tr -d ',')
  x=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left X: *\([0-9-]*\).*/\1/p')
  y=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left Y: *\([0-9-]*\).*/\1/p')
  b=$(xwininfo -id "$wid" | sed -n 's/.*Width: *\([0-9]*\).*/\1/p')
  echo "$((x + b + r - 12)) $((y - o / 2))"
}

# Without GPU compositing switched off from outside: the page is drawn, and where a menu covered
# it the page shows again once the menu has closed.
fall_ohne_gpu() {
  unset WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
  KH_SEITE=$hier/seite.html starten
  fenster_finden
  geometrie "$wid"
  warten_bis "Seite gezeichnet" pixel_ist $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) 3366CC
  pixel_ist $((X + 150)) $((Y + 90)) 3366CC || fehler "Seite unter dem Menü nicht gezeichnet"
  xdotool mousemove --sync $((X + 15)) $((Y + 10)) click 1
  warten_bis "Menü offen" menue_offen
  warten_bis "Menü gezeichnet" pixel_nicht $((X + 150)) $((Y + 90)) 3366CC
  xdotool key Escape
  warten_bis "Menü zu" menue_zu
  warten_bis "Seite wieder gezeichnet, wo das Menü war" pixel_ist $((X + 150)) $((Y + 90)) 3366CC
  beenden_mit TERM
}

# Drawn without a GPU (as on a machine without one), the page takes a new window size at once:
# from 1000 px wide to 390 px its narrow layout (the bar of views at the bottom, dark where the
# current view is) is drawn without the pointer moving, and the wide one again at 1000 px.
fall_groesse() {
  unset WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
  starten
  fenster_finden
  xdotool windowsize --sync "$wid" 1000 800
  warten_bis "breit gezeichnet" unten_links hell
  local i
  for i in 1 2; do
    xdotool windowsize --sync "$wid" 390 800
    warten_bis "schmal gezeichnet ($i)" unten_links dunkel
    xdotool windowsize --sync "$wid" 1000 800
    warten_bis "wieder breit gezeichnet ($i)" unten_links hell
  done
  beenden_mit TERM
}
# The same beside a load on every core and on memory: the window goes through the widths 1000, 390,
# 700 and 1400 one right after the other, as a drag does, and rests at the last; that width's layout
# is drawn within seconds (a page whose styles stayed those of a width before keeps them until
# something else changes).
fall_groesse_last() {
  unset WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
  starten
  fenster_finden
  xdotool windowsize --sync "$wid" 1000 800
  warten_bis "breit gezeichnet" unten_links hell
  last_an 120
  local i folge breite layout
  for i in 1 2 3; do
    for folge in "1000 390 700 1400:hell" "1400 700 1000 390:dunkel" "390 1400 1000 700:dunkel" \
                 "700 1400 390 1000:hell"; do
      for breite in ${folge%:*}; do xdotool windowsize "$wid" "$breite" 800; sleep 0.05; done
      layout=${folge#*:}
      warten_binnen 15 "$layout gezeichnet nach ${folge%:*} unter Last ($i)" unten_links "$layout"
    done
  done
  last_aus
  beenden_mit TERM
}

# The bottom left corner of the page: "dunkel" where the narrow layout's bar marks the current
# view, "hell" where the wide layout's sidebar is.
unten_links() {
  geometrie "$wid"
  bildschirm
  local mittel
  mittel=$(convert "$tmp/bild.png" -crop "30x10+$((X + 20))+$((Y + HEIGHT - 30))" +repage -colorspace Gray -format '%[fx:int(100*mean)]' info:)
  if [ "$1" = dunkel ]; then [ "$mittel" -lt 40 ]; else [ "$mittel" -gt 80 ]; fi
}

# Started the way an update restart leaves the program: executed in place of a process whose
# children outlive its image, one ended before the start and one ending while the window is
# open. Neither stays a zombie; the window's own WebKit helpers run on.
fall_geerbte_kinder() {
  lauf=$((lauf + 1))
  KINDER=$tmp/kinder perl -e '
    my @kinder;
    for my $s (0, 4) { my $p = fork(); if ($p == 0) { exec "sleep", $s; } push @kinder, $p; }
    open(my $f, ">", "$ENV{KINDER}.neu") or die; print $f "$_\n" for @kinder; close $f;
    rename("$ENV{KINDER}.neu", $ENV{KINDER});
    select(undef, undef, undef, 0.5);
    exec { $ARGV[0] } @ARGV;' "$merivo" >"$tmp/aus.$lauf" 2>"$tmp/err.$lauf" &
  pid=$!
  pids+=("$pid")
  fenster_finden
  [ "$(wc -l <"$tmp/kinder")" = 2 ] || fehler "Kinder: $(cat "$tmp/kinder")"
  local k
  for k in $(cat "$tmp/kinder"); do warten_bis "Kind $k geerntet" geerntet "$k"; done
  ps -o comm= --ppid "$pid" | grep -q '^WebKit' || fehler "keine WebKit-Prozesse: $(ps -o pid,stat,comm --ppid "$pid")"
  warten_bis "Seite gezeichnet" gezeichnet_hier
  beenden_mit TERM
}
geerntet() { ! ps -p "$1" >/dev/null; }
pixel_nicht() { ! pixel_ist "$@"; }
menue_zu() { [ "$(toplevel_fenster | wc -l)" -le 1 ]; }
gezeichnet_hier() { geometrie "$wid" && gezeichnet; }

# A display that cannot be opened: the program serves headless as without one.
fall_ohne_anzeige() {
  DISPLAY=:98765 starten
  warten_bis "Adresse" grep -q "Merivo läuft auf http://127.0.0.1:" "$tmp/aus.$lauf"
  local p
  p=$(grep -o 'Merivo läuft auf http://127\.0\.0\.1:[0-9]*' "$tmp/aus.$lauf" | grep -o '[0-9]*$')
  curl -sf "http://127.0.0.1:$p/api/status" >/dev/null || fehler "Server antwortet nicht"
  beenden_mit TERM
}

# A display, but the program without its window module beside it (a damaged installation):
# the reason on standard error, and the server headless all the same.
fall_ohne_modul() {
  mkdir -p "$tmp/allein"
  cp "$merivo" "$tmp/allein/merivo"
  merivo=$tmp/allein/merivo starten
  warten_bis "Adresse" grep -q "Merivo läuft auf http://127.0.0.1:" "$tmp/aus.$lauf"
  grep -q "Fenster-Modul nicht geladen: .*merivo-fenster.so" "$tmp/err.$lauf" || fehler "kein Grund genannt"
  local p
  p=$(grep -o 'Merivo läuft auf http://127\.0\.0\.1:[0-9]*' "$tmp/aus.$lauf" | grep -o '[0-9]*$')
  curl -sf "http://127.0.0.1:$p/api/status" >/dev/null || fehler "Server antwortet nicht"
  [ -z "$(toplevel_fenster)" ] || fehler "ein Fenster ging auf"
  beenden_mit TERM
}

# A termination signal while the program is still starting (at its first step, once the server
# serves while the window is being built) ends it like one later: status 0, the database in its
# one file, whole. The window's helper processes start with no signal blocked.
fall_signal_beim_start() {
  kopflos_starten
  local titel
  for titel in Eins Zwei Drei; do
    curl -sf -X POST -H 'content-type: application/json' -d "{\"titel\": \"$titel\"}" \
      "http://127.0.0.1:$(port)/api/eintraege" >/dev/null || fehler "Eintrag nicht angelegt"
  done
  beenden_mit TERM
  local art signal
  for art in TERM:beginn HUP:bedient INT:bedient; do
    signal=${art%:*}
    starten
    case ${art#*:} in
      beginn) # polled without a pause, so the signal comes as early as it can
        local i
        for i in $(seq 30000); do ende_signale_blockiert && break; done
        ende_signale_blockiert || fehler "Signale nie blockiert" ;;
      bedient) warten_bis "Server bedient" server_bedient ;;
    esac
    beenden_mit "$signal"
    [ ! -e "$KH_DB-wal" ] && [ ! -e "$KH_DB-shm" ] || fehler "nach SIG$signal beim Start liegen -wal/-shm neben der Datenbank"
    cp "$KH_DB" "$tmp/kopie.db"
    [ "$(sqlite3 "$tmp/kopie.db" "SELECT count(*) FROM eintraege")" = 3 ] || fehler "Kopie nach SIG$signal unvollständig"
    rm -f "$tmp/kopie.db"
  done
  starten
  fenster_finden
  local kind
  for kind in $(ps -o pid= --ppid "$pid"); do
    [ -e "/proc/$kind/status" ] || continue
    grep -q '^SigBlk:[[:space:]]*0*$' "/proc/$kind/status" || fehler "Kind $kind startete mit blockierten Signalen: $(grep SigBlk "/proc/$kind/status")"
  done
  beenden_mit TERM
}
# SIGHUP, SIGINT and SIGTERM blocked in the program's main thread: its first step is done.
ende_signale_blockiert() {
  local maske
  maske=$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$pid/status")
  [ $((0x$maske & 0x4003)) -eq $((0x4003)) ]
}
# The port in agent.json answers (the one left by an earlier run does not).
server_bedient() {
  local p
  p=$(grep -o '"port": *[0-9]*' "$(dirname "$KH_DB")/agent.json" | grep -o '[0-9]*$')
  curl -sf "http://127.0.0.1:$p/api/status" >/dev/null
}

"fall_$fall"
echo "fenster_test $fall: ok"
