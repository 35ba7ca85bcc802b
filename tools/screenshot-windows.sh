#!/usr/bin/env bash
# Starts the Windows program under Wine in a virtual X server and saves a
# picture of its window (at 96 DPI, or the DPI given; in the default dialog
# font, or with FONT standing in for it, as a user's font setting would).
# Usage: tools/screenshot-windows.sh [OUTPUT.png] [DPI] [FONT]   (after tools/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot-windows.png}
dpi=${2:-96}
font=${3:-}
source tools/wine.sh
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source tools/display.sh
start_display "$work"
bash tests/windows/prepare_prefix.sh "$wine"
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
if [ -n "$font" ]; then
  # Wine replaces a face only where it has no font of that name.
  rm -f "$WINEPREFIX"/drive_c/windows/Fonts/tahoma*.ttf
  for face in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2'; do
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "$font" /f >/dev/null 2>&1
  done
fi
wineserver -w
cp dist/windows-x86_64/brimtick.exe "$work/"
"$wine" "$work/brimtick.exe" &
window=$(xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
sleep 1
import -window "$window" "$out"
echo "saved $out"
