#!/usr/bin/env bash
# Builds everything with warnings as errors, cross-builds the writer and its
# tests for Windows, and runs every test: natively, and the Windows build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DBRIMTICK_WERROR=ON
cmake --build build -j2
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBRIMTICK_WRITER_ONLY=ON -DBRIMTICK_WERROR=ON
cmake --build build-windows -j2
ctest --test-dir build-windows --output-on-failure
ctest --test-dir build -j2 --output-on-failure
