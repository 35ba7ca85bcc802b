#!/usr/bin/env bash
# Starts the Windows program under Wine in a virtual X server and saves a
# picture of its window (at 96 DPI, or the DPI given).
# Usage: tools/screenshot-windows.sh [OUTPUT.png] [DPI]   (after tools/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot-windows.png}
dpi=${2:-96}
source tools/wine.sh
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source tools/display.sh
start_display "$work"
bash tests/windows/prepare_prefix.sh "$wine"
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
wineserver -w
cp dist/windows-x86_64/brimtick.exe "$work/"
"$wine" "$work/brimtick.exe" &
window=$(xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
sleep 1
import -window "$window" "$out"
echo "saved $out"
