#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Merivo need.
# Idempotent: only missing packages are installed. Run as root.
set -euo pipefail

PAKETE=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libboost-dev libspdlog-dev libfmt-dev libicu-dev uuid-dev
  libsodium-dev libcurl4-openssl-dev libarchive-dev minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xdotool imagemagick xdg-utils openbox
  clang libclang-rt-14-dev
  curl ca-certificates
  chromium nodejs
)

fehlend=()
# Some Node.js builds bring npm along (and conflict with the separate package).
if ! command -v npm >/dev/null 2>&1; then PAKETE+=(npm); fi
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

# The npm clients of the tests (the page's browser driver, the assistant protocol's SDK), pinned
# by their committed lockfiles.
for ordner in web/tests app/tests/mcp; do
  (cd "$(dirname "$0")/../$ordner" && npm ci --no-audit --no-fund --loglevel=error)
done
