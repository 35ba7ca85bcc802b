#!/usr/bin/env bash
# Makes the Wine prefix the tests run in (WINEPREFIX): created, its windows
# drawn by Wine itself (no window manager under Xvfb: otherwise there is no
# caption and every close waits 2 s), and the fonts Debian's Wine does not
# find by itself copied in (otherwise captions show "0 1 r").
# Usage: prepare_prefix.sh WINE
set -euo pipefail
wine=$1
"$wine" wineboot --init >/dev/null 2>&1
for value in Managed Decorated; do
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v "$value" /t REG_SZ /d N /f >/dev/null 2>&1
done
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -w
