#!/usr/bin/env bash
# Builds the writer's tests and brimtick-cli's with AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer in build-asan/, and runs them. A
# finding in a test, or in a brimtick-cli one starts, fails the run. A test
# that expects the command to fail could take a sanitizer's stop for that
# failure, so AddressSanitizer's reports go to build-asan/sanitizer/ and fail
# the run from there; UndefinedBehaviorSanitizer's (which that option does not
# move) end the program with status 86, which the tests never expect.
# Left out, to keep the run short: the window's tests, and the tests of the
# Windows programs under Wine (Windows builds, which these sanitizers do not
# instrument), with the oracle test that runs beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(creation_record_test profile_text_test profile_file_test creation_writer_test profile_pieces_test
       profile_file_posix_test cli_test)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Warnings are the plain build's to judge: the instrumentation misleads
# some of GCC's.
cmake -S . -B build-asan -DBRIMTICK_SANITIZE=ON -DBRIMTICK_WERROR=OFF "${launcher[@]}"
cmake --build build-asan -j2 --target "${tests[@]}"

logs=$PWD/build-asan/sanitizer
rm -rf "$logs" && mkdir -p "$logs"
export ASAN_OPTIONS=log_path=$logs/asan:detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:exitcode=86
failed=0
for test in "${tests[@]}"; do
  # Where CTest runs them.
  (cd build-asan/tests && "./$test" --gtest_brief=1) || failed=1
done
if [ -n "$(ls -A "$logs")" ]; then
  cat "$logs"/* >&2
  echo "sanitized tests: the sanitizers found faults (above)" >&2
  exit 1
fi
[ "$failed" = 0 ] || { echo "sanitized tests: failed" >&2; exit 1; }
echo "sanitized tests: passed"
