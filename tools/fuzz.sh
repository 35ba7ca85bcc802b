#!/usr/bin/env bash
# Runs the fuzz target over the profile editor (tests/fuzz/profile_fuzz.cpp,
# built with clang in build-fuzz/) for SECONDS (60 by default), starting
# from the seeds in tests/fuzz/corpus/. A crash, a sanitizer finding, a
# broken promise or an input that hangs fails the run; the input is left in
# build-fuzz/ as crash-*, leak-*, timeout-*, to replay with
# `build-fuzz/tests/fuzz/profile_fuzz FILE`.
# Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBRIMTICK_FUZZ=ON \
  -DBRIMTICK_BUILD_PROGRAMS=OFF -DBUILD_TESTING=OFF -DBRIMTICK_WERROR=ON "${launcher[@]}"
cmake --build build-fuzz -j2 --target profile_fuzz
# New inputs go to build-fuzz/corpus/; the seeds in the repository stay as
# they are. Kept between runs, so that each run goes on from the last.
mkdir -p build-fuzz/corpus
build-fuzz/tests/fuzz/profile_fuzz -max_total_time="$seconds" -timeout=25 \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus
