#!/usr/bin/env bash
# Installs the Debian packages that Merivo needs. Idempotent: only missing packages are
# installed. Run as root.
#   setup.sh start   what building and running `merivo` need, nothing else (the start command)
#   setup.sh         that and everything the tests, benchmarks and the fuzz build need, with the
#                    npm clients of the tests (the test command)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-test}" in
  start) alles=0 ;;
  test) alles=1 ;;
  *) echo "setup: unknown set '$1' (start or test)" >&2; exit 2 ;;
esac

PAKETE=(
  build-essential cmake ninja-build pkg-config ccache    # the build (ccache only speeds it up)
  # the libraries the program links
  libsqlite3-dev nlohmann-json3-dev libboost-dev libspdlog-dev libfmt-dev libicu-dev
  libsodium-dev libcurl4-openssl-dev libarchive-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  ca-certificates xdg-utils                              # the updater's https; links in the browser
  pkexec                                                 # an update of an install owned by root
)
TEST_PAKETE=(
  libgtest-dev libbenchmark-dev                          # tests and benchmarks
  minisign                                               # signatures in the updater tests
  xvfb xdotool imagemagick openbox sqlite3 curl          # the window tests
  wmctrl stress-ng                                       # the window manager's close; load beside the window
  clang libclang-rt-14-dev                               # the fuzz build
  chromium nodejs                                        # the page tests and the node tests
  nginx-light                                            # the floor of the HTTP benchmark
  python3-dateutil                                       # the calendar series checked against dateutil
)
if [ "$alles" -eq 1 ]; then
  PAKETE+=("${TEST_PAKETE[@]}")
  # Some Node.js builds bring npm along (and conflict with the separate package).
  if ! command -v npm >/dev/null 2>&1; then PAKETE+=(npm); fi
fi

fehlend=()
for p in "${PAKETE[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    fehlend+=("$p")
  fi
done

if [ ${#fehlend[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  echo "setup: installing ${fehlend[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${fehlend[@]}"
fi

[ "$alles" -eq 1 ] || exit 0

# The npm clients of the tests (the page's browser driver, the assistant protocol's SDK), pinned
# by their committed lockfiles to versions that run on Debian 12's Node.js 18 as well as on newer
# ones.
for ordner in web/tests app/tests/mcp; do
  (cd "$ordner" && npm ci --no-audit --no-fund --loglevel=error)
done
