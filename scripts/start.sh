#!/usr/bin/env bash
# Installs what building and running need (no test tooling), builds the program `merivo` in
# Release without the tests and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh start
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIVO_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target merivo
exec ./build/release/app/merivo "$@"
