#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64: the 64-bit build in
# build-windows/, the 32-bit one in build-windows-i686/, and stripped copies
# of brimtick.exe and brimtick-cli.exe in dist/windows-x86_64/ and
# dist/windows-i686/, ready to copy beside notes.pnid.
# Usage: build-windows.sh [--tests]
#   --tests  also build the 64-bit tests (run under Wine by the test command)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
case "${1:-}" in
  --tests) tests=ON ;;
  "") ;;
  *) echo "usage: tools/build-windows.sh [--tests]" >&2; exit 2 ;;
esac
# The tests run under Wine, which only the test set-up installs.
if [ "$tests" = ON ]; then bash tools/deps.sh test; else bash tools/deps.sh windows; fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
for arch in x86_64 i686; do
  if [ "$arch" = x86_64 ]; then
    dir=build-windows toolchain=cmake/mingw-w64.cmake with_tests=$tests
  else
    # No 32-bit code runs here, so there are no 32-bit tests to build.
    dir=build-windows-i686 toolchain=cmake/mingw-w64-i686.cmake with_tests=OFF
  fi
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING="$with_tests" \
    -DCMAKE_BUILD_TYPE=MinSizeRel "${launcher[@]}" \
    -DBRIMTICK_WERROR="${BRIMTICK_WERROR:-ON}"
  if [ "$with_tests" = ON ]; then
    cmake --build "$dir" -j2
  else
    cmake --build "$dir" -j2 --target brimtick brimtick-cli
  fi
  mkdir -p "dist/windows-$arch"
  for exe in app/brimtick.exe cli/brimtick-cli.exe; do
    # strip stamps the PE header with the time, or with SOURCE_DATE_EPOCH's:
    # 0 leaves it empty, as the linker did.
    SOURCE_DATE_EPOCH=0 "$arch-w64-mingw32-strip" -o "dist/windows-$arch/$(basename "$exe")" "$dir/$exe"
  done
done
echo "Built dist/windows-x86_64/ and dist/windows-i686/ (brimtick.exe, brimtick-cli.exe)."
