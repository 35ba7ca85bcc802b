#!/usr/bin/env bash
# Every control of the running Windows program against the layout, at 96
# and at 144 DPI (the prefix's LogPixels, read when Wine's server starts).
# Usage: layout_test.sh BRIMTICK.EXE  (WINE, WINEPREFIX, PROBE set)
program=$1
source "$(dirname "$0")/session.sh"
set_dpi() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
}
trap 'set_dpi 96 >/dev/null 2>&1; cleanup' EXIT
mkdir "$work/notes"
cp "$program" "$work/notes/brimtick.exe"
total_passed=0
for dpi in 96 144; do
  set_dpi "$dpi"
  start "$work/notes/brimtick.exe"
  result=$(probe layout "$(winpath "$work/notes/brimtick.exe")" "$dpi")
  echo "$result" | grep -v '^ok' || true
  echo "$result" | tail -n 1 | grep -q ', 0 failed$' || fail "the layout at $dpi DPI"
  total_passed=$((total_passed + $(echo "$result" | tail -n 1 | cut -d' ' -f1)))
  click_on Button2  # Exit
  wait_exit >/dev/null
done
echo "$total_passed passed, 0 failed"
