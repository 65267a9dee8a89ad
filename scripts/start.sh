#!/usr/bin/env bash
# Installs what is missing, builds Merivo in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target merivo
exec ./build/release/app/merivo "$@"
