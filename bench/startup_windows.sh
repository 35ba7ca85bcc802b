#!/usr/bin/env bash
# The Windows program under Wine: time from start to its window mapped,
# against a bare Win32 window, in turn, in one virtual X server with one
# Wine server; and the size of the stripped .exe files.
# Usage: bench/startup_windows.sh [ROUNDS]   (after tools/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
source tools/wine.sh
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source tools/display.sh
start_display "$work"
bash tests/windows/prepare_prefix.sh "$wine"
wineserver -p
cp dist/windows-x86_64/brimtick.exe build-windows/bench/bare_window_win32.exe "$work/"

measure() { build-test/bench/window_mapped "$1" "$wine" "$work/$2"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure Brimtick brimtick.exe >/dev/null  # warm the caches for both
measure Bare bare_window_win32.exe >/dev/null
for _ in $(seq "$rounds"); do
  measure Brimtick brimtick.exe >>"$work/brimtick.us"
  measure Bare bare_window_win32.exe >>"$work/bare.us"
done
ours=$(median <"$work/brimtick.us")
bare=$(median <"$work/bare.us")
printf 'under Wine, start to window mapped, median of %d rounds\n' "$rounds"
printf '  brimtick.exe:      %6.1f ms\n' "$(echo "$ours / 1000" | bc -l)"
printf '  bare Win32 window: %6.1f ms\n' "$(echo "$bare / 1000" | bc -l)"
printf '  ratio:             %6.2f (aim <= 1.1)\n' "$(echo "$ours / $bare" | bc -l)"
printf 'stripped size\n'
for exe in dist/windows-*/*.exe; do
  printf '  %-36s %5d KB\n' "$exe" $(($(stat -c %s "$exe") / 1024))
done
