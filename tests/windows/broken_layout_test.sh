#!/usr/bin/env bash
# The Windows program with a renamed control in its layout: a message box
# names the line, and the program ends with 1 once it is answered, rather
# than crash or show half a window.
# Usage: broken_layout_test.sh BRIMTICK.EXE  (WINE, WINEPREFIX, PROBE set)
program=$1
source "$(dirname "$0")/session.sh"

mkdir "$work/notes"
cp "$program" "$work/notes/brimtick.exe"
(
  status=0
  "$WINE" "$work/notes/brimtick.exe" >"$work/stdout" 2>&1 || status=$?
  echo "$status" >"$work/exit"
) &
app_pid=$!
window=
box=$(other_window brimtick)
[ -n "$box" ] || fail "no message box: $(cat "$work/stdout")"
expected="layout line 28: unknown control Label7.

Press OK to ignore the error and carry on; the program stays as it was.
Press Cancel to end the program now."
[ "$(probe box-text brimtick)" = "$expected" ] || fail "the message: $(probe box-text brimtick)"
[ "$(probe box brimtick)" = "owner=none" ] || fail "the box has an owner"
# xdotool matches names without regard to case, and so finds the box too.
for w in $(xdotool search --onlyvisible --name '^Brimtick$' 2>/dev/null); do
  [ "$(xdotool getwindowname "$w")" != Brimtick ] || fail "a window shows"
done
xdotool windowfocus --sync "$box" key Return
[ "$(wait_exit)" = 1 ] || fail "the exit code: $(cat "$work/exit"), $(cat "$work/stdout")"
echo "4 passed, 0 failed"
