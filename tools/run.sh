#!/usr/bin/env bash
# Builds Brimtick and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build
cmake --build build -j2
echo "The window is not there yet; the writer library and its tests are built."
