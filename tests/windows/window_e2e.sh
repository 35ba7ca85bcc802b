#!/usr/bin/env bash
# The Windows program used as a person uses it, under Wine on a virtual
# display: brimtick.exe copied beside a notes file, driven by real clicks
# and typing, its state read by the probe, its files read by the platform's
# own reader.
# Usage: window_e2e.sh BRIMTICK.EXE  (WINE, WINEPREFIX, PROBE set)
program=$1
source "$(dirname "$0")/session.sh"

mkdir "$work/notes"
cp "$program" "$work/notes/brimtick.exe"
printf '; my notes\r\n[note1]\r\ntitle=Shopping\r\n\r\n[note2]\r\ntitle=Ideas\r\n' >"$work/notes/notes.pnid"
notes=$(winpath "$work/notes/notes.pnid")
side=$(winpath "$work/notes/creations.pn")
# The up and down halves of each spinner, at the layout's places.
year_up() { click_on UpDown1 up; }
month_down() { click_on UpDown2 down; }
day_up() { click_on UpDown3 up; }
minute_up() { click_on UpDown5 up; }
id_field() { click_on Edit7; }
set_button() { click_on Button4; }
exit_button() { click_on Button2; }
# The record's date and time fields as the platform read them: year month day hour minute second.
fields_of() { # HEX
  local h=$1
  printf '%d %d %d %d %d %d\n' "0x${h:2:2}${h:0:2}" "0x${h:6:2}${h:4:2}" "0x${h:14:2}${h:12:2}" \
    "0x${h:18:2}${h:16:2}" "0x${h:22:2}${h:20:2}" "0x${h:26:2}${h:24:2}"
}
# The question box is titled as the main window; the error box with the
# program's name.
question() { other_window Brimtick; }
dialog() { other_window brimtick; }

start "$work/notes/brimtick.exe"
check "at start" "$(probe state)" "2010 6 15 12 30 0||set=1|focus=Button2"
# Tab and Shift+Tab move through the tab order.
xdotool key Tab
check "Tab" "$(probe state | cut -d'|' -f4)" "focus=Button4"
xdotool key Tab
check "Tab again" "$(probe state | cut -d'|' -f4)" "focus=Edit1"
xdotool key shift+Tab shift+Tab
check "Shift+Tab" "$(probe state | cut -d'|' -f4)" "focus=Button2"

# No ID: the side file; then Set waits for a change of date or time.
day_up
set_button
check "side file" "$(fields_of "$(probe read "$side" Creations 2010.06.16_12-30-00_creation)")" "2010 6 16 12 30 0"
check "after a write" "$(probe state | cut -d'|' -f1-3)" "2010 6 16 12 30 0||set=0"
# A disabled Set is left out of the tab order.
id_field
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
check "from the ID back to Exit" "$(probe state | cut -d'|' -f4)" "focus=Button2"
xdotool key Tab
check "Tab past a disabled Set" "$(probe state | cut -d'|' -f4)" "focus=Edit1"
id_field
type_text note1
check "typing an ID" "$(probe state | cut -d'|' -f2-3)" "note1|set=0"
minute_up
check "a step" "$(probe state | cut -d'|' -f1,3)" "2010 6 16 12 31 0|set=1"
set_button
check "the note" "$(fields_of "$(probe read "$notes" note1 creation)")" "2010 6 16 12 31 0"
check "after the note" "$(probe state | cut -d'|' -f2-3)" "|set=0"
check "the rest of notes.pnid" "$(head -c 36 "$work/notes/notes.pnid")" "$(printf '; my notes\r\n[note1]\r\ntitle=Shopping\r\n')"

# A note that does not exist: the question; No (Escape) keeps the ID and Set, Yes adds it.
minute_up
id_field
type_text shoping
set_button
box=$(question)
[ -n "$box" ] || fail "no question for an unknown note"
check "the question's owner" "$(probe box Brimtick)" "owner=TForm1"
xdotool key Escape
sleep 0.5
check "Escape closes the question" "$(probe box Brimtick)" "absent"
check "No" "$(probe state | cut -d'|' -f2-3)" "shoping|set=1"
check "No writes nothing" "$(grep -c shoping "$work/notes/notes.pnid")" 0
set_button
box=$(question)
[ -n "$box" ] || fail "no question the second time"
xdotool key alt+y
sleep 0.5
check "Yes" "$(fields_of "$(probe read "$notes" shoping creation)")" "2010 6 16 12 32 0"
check "after Yes" "$(probe state | cut -d'|' -f2-3)" "|set=0"

# The keyboard alone. Tab to Set and Space write, and the focus goes to the
# ID, ready for the next note; Tab goes on from there.
second_up() { xdotool key shift+Tab Up Tab; sleep 0.3; } # from the ID: the seconds field
id_field
type_text note2
second_up
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
check "shift+Tab to Set" "$(probe state | cut -d'|' -f2-4)" "note2|set=1|focus=Button4"
xdotool key space
sleep 0.5
check "Space on Set" "$(fields_of "$(probe read "$notes" note2 creation)")" "2010 6 16 12 32 1"
check "after Space on Set" "$(probe state | cut -d'|' -f2-4)" "|set=0|focus=Edit7"
xdotool key Tab
check "Tab after Space on Set" "$(probe state | cut -d'|' -f4)" "focus=Button2"
# Enter in the ID runs Set while it is enabled, and only then.
xdotool key shift+Tab
type_text note1
xdotool key Return
sleep 0.5
check "Enter with Set disabled" "$(probe state | cut -d'|' -f2-4)" "note1|set=0|focus=Edit7"
second_up
xdotool key Return
sleep 0.5
check "Enter in the ID" "$(fields_of "$(probe read "$notes" note1 creation)")" "2010 6 16 12 32 2"
check "after Enter" "$(probe state | cut -d'|' -f2-4)" "|set=0|focus=Edit7"
# Through the question: Escape, then Yes, and the focus still ends in the ID.
type_text errand
second_up
xdotool key Return
box=$(question)
[ -n "$box" ] || fail "no question after Enter"
xdotool key Escape
sleep 0.5
check "Escape after Enter" "$(probe box Brimtick)|$(probe state | cut -d'|' -f2-4)" "absent|errand|set=1|focus=Edit7"
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
box=$(question)
[ -n "$box" ] || fail "no question after Space on Set"
xdotool key alt+y
sleep 0.5
check "Yes after Space on Set" "$(fields_of "$(probe read "$notes" errand creation)")" "2010 6 16 12 32 3"
check "after Yes after Space on Set" "$(probe state | cut -d'|' -f2-4)" "|set=0|focus=Edit7"

# The arrow keys step a field as its spinner does.
click_on Edit2
xdotool key Up
sleep 0.3
check "Up in the month" "$(probe state | cut -d'|' -f1)" "2010 7 16 12 32 3"
xdotool key Down
sleep 0.3
check "Down in the month" "$(probe state | cut -d'|' -f1)" "2010 6 16 12 32 3"

# A held arrow repeats and stops at its bound; a step at a bound changes nothing.
press_on UpDown1 up
sleep 2
release
check "held year arrow" "$(probe state | cut -d'|' -f1,3)" "2015 6 16 12 32 3|set=1"
id_field
type_text note2
set_button
year_up
check "a step at a bound" "$(probe state | cut -d'|' -f1,3)" "2015 6 16 12 32 3|set=0"

# 31 February: the dialog; OK keeps everything, Cancel ends the program with 1.
for _ in 1 2 3 4; do month_down; done
press_on UpDown3 up
sleep 2.5
release
id_field
type_text note1
set_button
box=$(dialog)
[ -n "$box" ] || fail "no error dialog"
check "the error box's owner" "$(probe box brimtick)" "owner=TForm1"
xdotool key Return
sleep 0.5
check "after OK" "$(probe state)" "2015 2 31 12 32 3|note1|set=1|focus=Button4"
set_button
box=$(dialog)
[ -n "$box" ] || fail "no error dialog the second time"
xdotool key Escape
check "Cancel ends the program" "$(wait_exit)" 1
check "nothing written" "$(fields_of "$(probe read "$notes" note1 creation)")" "2010 6 16 12 32 2"

# Exit, and the title bar's close button.
start "$work/notes/brimtick.exe"
exit_button
check "Exit" "$(wait_exit)" 0
start "$work/notes/brimtick.exe"
xdotool mousemove --window "$window" $((WIDTH - border - 10)) $((caption / 2)) click 1
check "the title bar's close" "$(wait_exit)" 0
echo "$passed passed, 0 failed"
