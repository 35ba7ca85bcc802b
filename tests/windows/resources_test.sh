#!/usr/bin/env bash
# What the Windows programs carry, read from the four .exe files. Every one:
# no DLL that Windows may take from the program's folder, the i686 ones 32-bit, the version record and a
# manifest asking for the invoker's rights (a 32-bit program without one is
# virtualized), Windows 7 to 11 and long paths. The window besides: a GUI
# program, common controls 6, the icon group MAINICON whose first image is
# 32x32 in 16 colours with 32-bit images of the committed drawings beside
# it, and the layout TFORM1.
# Usage: resources_test.sh WINDOW_X86_64 WINDOW_I686 CLI_X86_64 CLI_I686 TFORM1.LAYOUT
set -euo pipefail
window_x86_64=$1 window_i686=$2 cli_x86_64=$3 cli_i686=$4 layout=$5
icons=$(dirname "$layout")/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }
for exe in "$window_i686" "$cli_i686"; do
  [ -f "$exe" ] || fail "no 32-bit build at $exe: run tools/build-windows.sh"
done
# What a program imports is loaded before its first line runs, from its own
# folder first, and the programs live in the notes folder, where others may
# put a DLL. So only DLLs that Windows always maps from the system folder:
# Known DLLs (on Windows 7 and on 10 and 11 alike), and the common controls,
# which the manifest takes from the side-by-side store.
known_dlls='^(advapi32|comdlg32|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|sechost|setupapi|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'

check() {
  local exe=$1 arch=$2 program=$3 format subsystem name file
  if [ "$arch" = x86_64 ]; then format=pei-x86-64; else format=pei-i386; fi
  if [ "$program" = window ]; then
    subsystem='Windows GUI' name=Brimtick file=Brimtick
  else
    subsystem='Windows CUI' name=brimtick-cli file=brimtick-cli.exe
  fi
  dump=$(TZ=UTC "$arch-w64-mingw32-objdump" -p "$exe")
  grep -q "file format $format" <<<"$dump" || fail "$exe is not $format"; ok
  grep -q "Subsystem.*($subsystem)" <<<"$dump" || fail "$exe is not a $subsystem program"; ok
  # No link time in the header, so that a build can be repeated byte for byte.
  grep -q '^Time/Date.*Thu Jan  1 00:00:00 1970' <<<"$dump" || fail "$exe carries a link time"; ok
  while read -r dll; do
    if grep -qiE '^comctl32\.dll$' <<<"$dll"; then
      grep -aq 'Microsoft.Windows.Common-Controls' "$exe" ||
        fail "$exe needs comctl32.dll without a manifest that takes it from the system"
    else
      grep -qiE "$known_dlls" <<<"$dll" || fail "$exe needs $dll, which Windows may load from its folder"
    fi
  done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
  ok

  listing=$(wrestool -l "$exe")
  resources=("--type=24" "--type=16")
  [ "$program" = window ] && resources+=("--type=14 --name='MAINICON'" "--type=10 --name='TFORM1'")
  for resource in "${resources[@]}"; do
    grep -q -- "$resource" <<<"$listing" || fail "$exe has no resource $resource"; ok
  done

  version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '|' | tr -s '|')
  for pair in "FileVersion|1.0.0.2|" "ProductVersion|1.0.0|" "ProductName|Brimtick|" \
              "InternalName|$name|" "OriginalFilename|$file|"; do
    grep -qF "$pair" <<<"$version" || fail "$exe: the version record lacks $pair"; ok
  done
  # The fixed part, which Explorer shows: after the signature and structure
  # version, file version 1.0 and 0.2, product version 1.0 and 0.0.
  fixed=$(wrestool -x --raw --type=16 "$exe" | od -An -v -tx1 | tr -d ' \n')
  grep -q 'bd04effe000001000000010002000000000001000000000' <<<"$fixed" ||
    fail "$exe: the fixed version numbers are not 1.0.0.2 and 1.0.0.0"
  ok

  manifest=$(wrestool -x --raw --type=24 "$exe")
  needles=('level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}'
           '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true<'
           'version="1.0.0.2"')
  [ "$program" = window ] &&
    needles+=('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'PerMonitorV2')
  for needle in "${needles[@]}"; do
    grep -qF "$needle" <<<"$manifest" || fail "$exe: the manifest lacks $needle"; ok
  done
  [ "$program" = window ] || return 0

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

  wrestool -x --raw --type=10 --name=TFORM1 "$exe" >"$work/layout"
  cmp -s "$work/layout" "$layout" || fail "$exe: TFORM1 is not resources/TForm1.layout"; ok
}

check "$window_x86_64" x86_64 window
check "$window_i686" i686 window
check "$cli_x86_64" x86_64 cli
check "$cli_i686" i686 cli
echo "$passed passed, 0 failed"
