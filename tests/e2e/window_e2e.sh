#!/usr/bin/env bash
# The typical use, as a person does it: the program copied beside a notes
# file, started on a real (virtual) X server, driven by mouse clicks and
# typing, closed with Exit; then the files are checked.
# Usage: window_e2e.sh PATH/TO/brimtick
set -euo pipefail
program=$1
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
ok() { passed=$((passed + 1)); }

source "$(dirname "$0")/../../tools/display.sh"
start_display "$work"

mkdir "$work/notes"
cp "$program" "$work/notes/brimtick"
printf '; my notes\r\n[note1]\r\ntitle=Shopping\r\n\r\n[note2]\r\ntitle=Ideas\r\n' >"$work/notes/notes.pnid"

start() {
  "$work/notes/brimtick" 2>"$work/stderr" &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
  [ -n "$window" ] || fail "the window did not open"
ok
}
# Clicks on a control by its name in the layout the window is built from:
# at its centre, or the centre of its upper or lower half (a spinner's
# arrows).
layout=$(dirname "$0")/../../resources/TForm1.layout
click_on() { # NAME [up|down]
  local point
  point=$(awk -v name="$1" -v part="${2:-}" '$2 == name {
      quarters = part == "up" ? 1 : part == "down" ? 3 : 2
      print $3 + int($5 / 2), $4 + int($6 * quarters / 4); found = 1 }
    END { exit !found }' "$layout") || fail "no control $1 in $layout"
  xdotool mousemove --window "$window" $point click 1
  sleep 0.15
}
day_up() { click_on UpDown3 up; }
year_down() { click_on UpDown1 down; }
minute_up() { click_on UpDown5 up; }
id_field() { click_on Edit7; }
set_button() { click_on Button4; }
exit_button() { click_on Button2; }
type_text() { xdotool type --delay 20 "$1"; sleep 0.15; }
wait_exit() {
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
  local code=0
  wait "$app_pid" || code=$?
  app_pid=
  echo "$code"
}
# The error dialog is titled "brimtick", the executable's name; the
# question box as the main window.
dialog() { other_window brimtick; }
question() { other_window Brimtick; }
# A key pressed in the dialog, as on the keyboard.
answer() { xdotool windowfocus --sync "$1" key "$2"; }
# Whether X window $1 is gone (or unmapped), waiting up to 2 s.
gone() {
  for _ in $(seq 40); do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.05
  done
  return 1
}
# The window X window $1 is kept above, as its owner's (0x... form).
owner_of() { xprop -id "$1" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*' || true; }

# 1. 2009-06-16 12:30:00 for note1, by clicks and typing.
start
day_up
year_down
id_field
type_text note1
set_button
grep -aqE '^creation=D9070600020010000C001E000000[0-9A-F]{4}[0-9A-F]{2}'$'\r''$' "$work/notes/notes.pnid" \
  || fail "note1 has no creation time of 2009-06-16 12:30:00: $(cat -A "$work/notes/notes.pnid")"
ok
expected=$(printf '; my notes\r\n[note1]\r\ntitle=Shopping\r\ncreation=X\r\n\r\n[note2]\r\ntitle=Ideas\r\n')
actual=$(sed -E 's/^creation=[0-9A-F]{34}/creation=X/' "$work/notes/notes.pnid")
[ "$actual" = "$expected" ] || fail "other bytes of notes.pnid changed: $(cat -A "$work/notes/notes.pnid")"
ok

# 2. A note that does not exist: the question; No (Escape) writes nothing, Yes adds it.
minute_up
id_field
type_text shoping
set_button
box=$(question)
[ -n "$box" ] || fail "no question for an unknown note"
ok
[ "$(owner_of "$box")" = "$(printf '0x%x' "$window")" ] || fail "the question is not the window's: $(owner_of "$box")"
ok
answer "$box" Escape
gone "$box" || fail "Escape did not close the question"
ok
grep -aq shoping "$work/notes/notes.pnid" && fail "No wrote the unknown note"
ok
set_button
box=$(question)
[ -n "$box" ] || fail "no question the second time: the ID or Set was lost"
ok
answer "$box" alt+y
sleep 0.3
grep -aq '^\[shoping\]' "$work/notes/notes.pnid" || fail "Yes did not add the note"
ok

# 3. A hostile ID: the error dialog, OK, the ID still there to correct.
minute_up
id_field
type_text 'bad]id'
set_button
box=$(dialog)
[ -n "$box" ] || fail "no error dialog for a bad ID"
ok
[ "$(owner_of "$box")" = "$(printf '0x%x' "$window")" ] || fail "the error box is not the window's: $(owner_of "$box")"
ok
answer "$box" Return
sleep 0.3
kill -0 "$app_pid" || fail "OK ended the program"
ok
# 4. The ID emptied: the record goes to the side file.
id_field
xdotool key ctrl+a BackSpace
sleep 0.15
set_button
grep -aq '^2009.06.16_12-32-00_creation=D9070600020010000C002000' "$work/notes/creations.pn" \
  || fail "no side-file entry: $(cat -A "$work/notes/creations.pn" 2>&1)"
ok

# 5. The keyboard alone: Tab to Set and Space write; the focus then waits in
# the ID, where Enter runs Set once a step has enabled it again.
minute_up
id_field
type_text note2
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
sleep 0.3
grep -aqE '^creation=D9070600020010000C002100' <(sed -n '/^\[note2\]/,$p' "$work/notes/notes.pnid") \
  || fail "Space on Set did not write note2: $(cat -A "$work/notes/notes.pnid")"
ok
type_text note1
xdotool key Return
sleep 0.3
minute_up
xdotool key Return
sleep 0.3
grep -aqE '^creation=D9070600020010000C002200' <(sed -n '/^\[note1\]/,/^\[/p' "$work/notes/notes.pnid") \
  || fail "Enter in the ID after Set did not write note1: $(cat -A "$work/notes/notes.pnid")"
ok
exit_button
code=$(wait_exit)
[ "$code" = 0 ] || fail "Exit ended with $code"
ok

# 6. Cancel in the error dialog ends the program at once.
start
id_field
type_text 'x]'
set_button
box=$(dialog)
[ -n "$box" ] || fail "no error dialog"
ok
answer "$box" Escape
code=$(wait_exit)
[ "$code" != 0 ] || fail "Cancel did not end the program with a failure code"
ok
grep -aq 'x]' "$work/notes/notes.pnid" && fail "a bad ID was written"
ok

echo "$passed passed, 0 failed"
