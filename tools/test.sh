#!/usr/bin/env bash
# Builds everything with warnings as errors, natively and for Windows (both
# programs, 64- and 32-bit), and runs every test: natively, and the Windows
# build under Wine. Then the writer's and brimtick-cli's tests again, built
# with AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of
# fuzzing the profile editor; a finding of either fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
# A build folder of its own: warnings as errors stay out of the run command's.
cmake -S . -B build-test -DBRIMTICK_WERROR=ON
cmake --build build-test -j2
bash tools/build-windows.sh --tests
ctest --test-dir build-windows --output-on-failure
bash tools/sanitized-tests.sh
bash tools/fuzz.sh 60
# Last, so that the run ends on the native suite's count.
ctest --test-dir build-test -j2 --output-on-failure
