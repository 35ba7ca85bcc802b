#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64: the 64-bit build with its
# tests in build-windows/, the 32-bit one in build-windows-i686/, and stripped
# copies of brimtick.exe and brimtick-cli.exe in dist/windows-x86_64/ and
# dist/windows-i686/, ready to copy beside notes.pnid.
set -euo pipefail
cd "$(dirname "$0")/.."
for arch in x86_64 i686; do
  if [ "$arch" = x86_64 ]; then
    dir=build-windows toolchain=cmake/mingw-w64.cmake tests=ON
  else
    dir=build-windows-i686 toolchain=cmake/mingw-w64-i686.cmake tests=OFF
  fi
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING="$tests" \
    -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DBRIMTICK_WERROR="${BRIMTICK_WERROR:-ON}"
  cmake --build "$dir" -j2
  mkdir -p "dist/windows-$arch"
  for exe in app/brimtick.exe cli/brimtick-cli.exe; do
    "$arch-w64-mingw32-strip" -o "dist/windows-$arch/$(basename "$exe")" "$dir/$exe"
  done
done
echo "Built dist/windows-x86_64/ and dist/windows-i686/ (brimtick.exe, brimtick-cli.exe)."
