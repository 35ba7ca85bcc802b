#!/usr/bin/env bash
# Every text of the Windows window shows whole at 96, 120, 144 and 192 DPI,
# with the default dialog font and with a wider one (DejaVu Sans in place
# of Tahoma, as a user's font setting would): the in-process window test
# run under each, on a virtual display.
# Usage: fit_test.sh WINDOW_WIN32_TEST.EXE  (WINE, WINEPREFIX set)
set -euo pipefail
test_exe=$1
export WINEDEBUG=-all
faces=('Tahoma' 'MS Shell Dlg' 'MS Shell Dlg 2')
# Wine replaces a face only where it has no font of that name: the
# prefix's Tahoma waits here while another face stands in for it.
fonts=$WINEPREFIX/drive_c/windows/Fonts
held=$(mktemp -d)
reg() { "$WINE" reg "$@" >/dev/null 2>&1; }
restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
set_look() { # DPI FONT (default or a face)
  restart
  reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f
  if [ "$2" = default ]; then
    mv "$held"/* "$fonts/" 2>/dev/null || true
  else
    mv "$fonts"/tahoma*.ttf "$held/" 2>/dev/null || true
  fi
  for face in "${faces[@]}"; do
    if [ "$2" = default ]; then
      reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /f || true
    else
      reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "$2" /f
    fi
  done
  restart
}
trap 'set_look 96 default; rmdir "$held"' EXIT
failed=0
for font in default 'DejaVu Sans'; do
  for dpi in 96 120 144 192; do
    set_look "$dpi" "$font"
    look=()
    [ "$dpi" = 96 ] && [ "$font" = default ] && look=(BRIMTICK_DEFAULT_LOOK=1)
    if env "${look[@]}" xvfb-run -a "$WINE" "$test_exe" \
        --gtest_filter='Win32Window.EveryTextShowsWhole:Win32Window.DefaultFontKept' >"${TMPDIR:-/tmp}/fit.$$" 2>&1; then
      echo "ok: $dpi DPI, $font"
    else
      grep -v '^\[ *\(OK\|RUN\)' "${TMPDIR:-/tmp}/fit.$$" | head -40
      echo "FAILED: $dpi DPI, $font"
      failed=$((failed + 1))
    fi
  done
done
rm -f "${TMPDIR:-/tmp}/fit.$$"
[ "$failed" = 0 ]
