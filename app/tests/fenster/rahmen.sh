# shellcheck shell=bash
# The frame the window test scripts share, sourced once they have set merivo (and hier): a folder
# of the case's own, removed at the end with the program's output shown when the case failed; the
# virtual display and the program's environment; starting, stopping and waiting; a load beside the
# window. A script may set takt (seconds between two polls) and define bericht_der_seite (a line
# on what the page reported, added to a failure while the program runs).

tmp=$(mktemp -d)
pids=()
aufraeumen() {
  local rc=$?
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  last_aus
  # A failed case shows what the program wrote before its output goes with the folder.
  [ "$rc" -eq 0 ] || programm_ausgabe
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  # WebKit's helper processes may still be writing their caches for a moment.
  for _ in 1 2 3 4 5; do rm -rf "$tmp" 2>/dev/null && break; sleep 1; done
  return 0
}
trap aufraeumen EXIT
programm_ausgabe() { for f in "$tmp"/aus.* "$tmp"/err.*; do [ -f "$f" ] && { echo "== $f"; cat "$f"; } >&2; done; return 0; }
# A command that fails outside a check ends the case with its line and text (in the case's own
# shell; a command substitution that fails is named where it is used). A line of this file is
# marked as such.
trap '[ "$BASHPID" != "$$" ] || { echo "FEHLER: Zeile $LINENO: $BASH_COMMAND schlug fehl$([ "${BASH_SOURCE[0]}" = "$0" ] || echo " (${BASH_SOURCE[0]##*/})")" >&2; exit 1; }' ERR

# Each case gets a virtual display of its own; Xvfb picks a free display number itself and
# writes it once it accepts clients, so parallel tests never race for a number. Without
# -noreset the server resets whenever its last client leaves, and a program started in that
# moment finds no display.
anzeige_starten() {
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$tmp/anzeige" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 900); do [ -s "$tmp/anzeige" ] && break; sleep 0.1; done
  [ -s "$tmp/anzeige" ] || { cat "$tmp/xvfb.log" >&2; echo "FEHLER: Xvfb startete nicht" >&2; exit 1; }
  export DISPLAY=:$(head -1 "$tmp/anzeige")
}

# Home, settings and database inside the case's folder. WebKit draws without GPU compositing on
# a virtual display; no accessibility bus is needed.
programm_umgebung() {
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config NO_COLOR=1 KH_PORT=0 KH_DB=$tmp/daten.db
  mkdir -p "$HOME"
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
  unset KH_SEITE WAYLAND_DISPLAY XDG_DATA_HOME XDG_CACHE_HOME
}

fehler() {
  echo "FEHLER: $*" >&2
  if [ -n "${pid:-}" ] && declare -F bericht_der_seite >/dev/null; then bericht_der_seite >&2 || true; fi
  exit 1
}

# warten_bis "what" command...: polls the command for up to 90 s.
warten_bis() { warten_binnen 90 "$@"; }
# warten_binnen SECONDS "what" command...
warten_binnen() {
  local ende=$((SECONDS + $1)) was=$2
  shift 2
  while [ $SECONDS -lt $ende ]; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep "${takt:-0.2}"
  done
  fehler "gewartet auf: $was"
}

# Run $lauf of the program writes to aus.$lauf and err.$lauf; pid is the one running.
lauf=0
umgebung=()  # variables for the program alone (a locale)
starten() {
  lauf=$((lauf + 1))
  env ${umgebung[@]+"${umgebung[@]}"} "$merivo" >"$tmp/aus.$lauf" 2>"$tmp/err.$lauf" &
  pid=$!
  pids+=("$pid")
}
# The program headless (an empty DISPLAY), once its server serves.
kopflos_starten() {
  DISPLAY= starten
  warten_bis "Adresse" grep -q "Merivo läuft auf" "$tmp/aus.$lauf"
}
beenden_mit() {  # signal: ends the program and expects exit status 0
  kill -"$1" "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ $rc -eq 0 ] || fehler "Exit-Status $rc nach SIG$1"
  pid=
}
beenden() { beenden_mit TERM; }

port() { grep -o 'http://127\.0\.0\.1:[0-9]*' "$tmp/aus.$lauf" | head -1 | cut -d: -f3; }
api() { curl -sf "http://127.0.0.1:$(port)$1"; }

fenster_sichtbar() { xdotool search --onlyvisible --pid "$pid" --name '^Merivo$' | head -1 | grep -q .; }
# Waits for the program's window and sets wid.
fenster_finden() {
  warten_bis "Fenster Merivo" fenster_sichtbar
  wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Merivo$' | head -1)
}

# The page $1 with the script on standard input run at its end, as $tmp/seite.html.
seite_mit_skript() {
  { sed '/<\/body>/,$d' "$1"; echo '<script>'; cat; echo '</script></body></html>'; } >"$tmp/seite.html"
}

# last_an SECONDS: a load on half the cores and on memory beside the window (the test command runs
# other tests beside this one, which load the rest): stress-ng where it is installed, else busy
# loops; in a process group of its own, so that last_aus ends all of it.
last_an() {
  local kerne=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
  if command -v stress-ng >/dev/null; then
    setsid stress-ng --cpu "$kerne" --vm 2 --vm-bytes 256M --timeout "$1" >/dev/null 2>&1 &
  else
    setsid perl -e 'my ($n, $s) = @ARGV; for (2 .. $n) { last unless fork; } my $x = "x" x 50_000_000;
      my $t = time + $s; 1 while time < $t;' "$kerne" "$1" &
  fi
  last_pid=$!
}
last_aus() {
  [ -n "${last_pid:-}" ] || return 0
  kill -TERM -- -"$last_pid" 2>/dev/null || true
  wait "$last_pid" 2>/dev/null || true
  kill -KILL -- -"$last_pid" 2>/dev/null || true
  last_pid=
}
