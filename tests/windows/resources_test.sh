#!/usr/bin/env bash
# What the Windows programs carry, read from both .exe files: no DLL beyond
# the system's, a GUI program (the i686 one 32-bit), the icon group MAINICON
# whose first image is 32x32 in 16 colours and which has 32-bit images of
# the committed drawings beside it, the version record, the manifest and the
# layout TFORM1.
# Usage: resources_test.sh X86_64.EXE I686.EXE TFORM1.LAYOUT
set -euo pipefail
x86_64=$1 i686=$2 layout=$3
icons=$(dirname "$layout")/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }
[ -f "$i686" ] || fail "no 32-bit build at $i686: run tools/build-windows.sh"
# The DLLs every Windows has.
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|msvcrt|ws2_32)\.dll$'

for exe in "$x86_64" "$i686"; do
  if [ "$exe" = "$x86_64" ]; then arch=x86_64 format=pei-x86-64; else arch=i686 format=pei-i386; fi
  dump=$("$arch-w64-mingw32-objdump" -p "$exe")
  grep -q "file format $format" <<<"$dump" || fail "$exe is not $format"; ok
  grep -q 'Subsystem.*(Windows GUI)' <<<"$dump" || fail "$exe is not a GUI program"; ok
  while read -r dll; do
    grep -qiE "$system_dlls" <<<"$dll" || fail "$exe needs $dll"
  done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
  ok

  listing=$(wrestool -l "$exe")
  for resource in "--type=14 --name='MAINICON'" "--type=10 --name='TFORM1'" "--type=24" "--type=16"; do
    grep -q -- "$resource" <<<"$listing" || fail "$exe has no resource $resource"; ok
  done

  # GRPICONDIR: 6 bytes, then 14-byte entries: width, height, colours, 0, planes, bit count, ...
  group=$(wrestool -x --raw --type=14 --name=MAINICON "$exe" | od -An -v -tu1 | tr -s ' \n' ' ')
  read -r -a b <<<"$group"
  [ "${b[6]} ${b[7]} ${b[8]} ${b[12]}" = "32 32 16 4" ] || fail "$exe: first icon is ${b[6]}x${b[7]}, ${b[8]} colours, ${b[12]} bits"; ok
  # Full colour with an alpha channel for the taskbar, Alt+Tab and every
  # scaling up to 200 %; each image as drawn (a bitmap stored upside down or
  # without its alpha would differ).
  wrestool -x --type=14 --name=MAINICON "$exe" >"$work/main.ico"
  images=$(icotool -l "$work/main.ico")
  mkdir -p "$work/images" && rm -f "$work/images"/*
  icotool -x -o "$work/images" "$work/main.ico"
  for size in 16 24 32 48 64 256; do
    grep -q -- "--width=$size --height=$size --bit-depth=32 " <<<"$images" \
      || fail "$exe: MAINICON has no 32-bit ${size}x$size image: $images"
    image=$(ls "$work/images/"*"_${size}x${size}x32.png")
    differ=$(compare -metric AE "$image" "$icons/brimtick-$size.png" null: 2>&1) || true
    [ "$differ" = 0 ] || fail "$exe: the ${size}x$size image differs from brimtick-$size.png in $differ pixels"
    ok
  done

  version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '|' | tr -s '|')
  for pair in "FileVersion|1.0.0.2" "ProductVersion|1.0.0|" "InternalName|Brimtick" "OriginalFilename|Brimtick"; do
    grep -qF "$pair" <<<"$version" || fail "$exe: the version record lacks $pair"; ok
  done

  manifest=$(wrestool -x --raw --type=24 "$exe")
  for needle in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"' \
                '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' 'PerMonitorV2' '<longPathAware' ; do
    grep -qF "$needle" <<<"$manifest" || fail "$exe: the manifest lacks $needle"; ok
  done

  wrestool -x --raw --type=10 --name=TFORM1 "$exe" >"$work/layout"
  cmp -s "$work/layout" "$layout" || fail "$exe: TFORM1 is not resources/TForm1.layout"; ok
done
echo "$passed passed, 0 failed"
