#!/usr/bin/env bash
# The window as a screen reader reads it: through the accessibility bus
# (AT-SPI) of a session of its own, on a virtual X server, under a locale
# with digits of its own.
# Usage: accessibility_test.sh PATH/TO/brimtick  (runs itself in a D-Bus session)
set -euo pipefail
if [ -z "${BRIMTICK_IN_SESSION:-}" ]; then
  BRIMTICK_IN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi
program=$1
here=$(dirname "$0")
work=$(mktemp -d)
xvfb_pid=
bus_pid=
app_pid=
cleanup() {
  for pid in $app_pid $bus_pid; do kill "$pid" 2>/dev/null || true; done
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0

source "$here/../../tools/display.sh"
start_display "$work"
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
bus_pid=$!
mkdir "$work/notes"
cp "$program" "$work/notes/brimtick"
printf '[shopping]\r\ntitle=Shopping\r\n' >"$work/notes/notes.pnid"
LANG=ar_EG.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$work/notes/brimtick" 2>/dev/null &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
[ -n "$window" ] || fail "the window did not open"

tree() { /usr/bin/python3 "$here/atspi_tree.py" brimtick; }
expect() { # TREE LINE...: each line is an object of the tree
  local tree=$1 line
  shift
  for line in "$@"; do
    if grep -Fxq -- "$line" <<<"$tree"; then passed=$((passed + 1)); else
      echo "$tree" >&2
      fail "nothing on the bus reads \"$line\""
    fi
  done
}
# What the bus reads once it shows LINE, waiting up to 10 s: a key's effect
# comes when the program gets to it.
tree_with() { # LINE
  local found deadline=$((SECONDS + 10))
  while :; do
    found=$(tree)
    grep -Fxq -- "$1" <<<"$found" || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.2
  done
  echo "$found"
}
found=$(tree_with "  text|Note ID||editable|||") || fail "the window is not on the accessibility bus"
# The top level, the date fields (read-only, value and range), the ID
# field, the buttons.
expect "$found" \
  "frame|Brimtick|||||" \
  "  spin button|Year|ro||2010|2000|2015" \
  "  spin button|Month|ro||6|1|12" \
  "  spin button|Day|ro||15|1|31" \
  "  spin button|Hour|ro||12|0|23" \
  "  spin button|Minute|ro||30|0|59" \
  "  spin button|Second|ro||0|0|59" \
  "  text|Note ID||editable|||" \
  "  push button|Set|||||" \
  "  push button|Exit|||||"
# A step heard as the field's new value: Page Up in the minute field.
xdotool key --window "$window" Tab Tab Tab Tab Tab Tab Prior
expect "$(tree_with "  spin button|Minute|ro||45|0|59")" "  spin button|Minute|ro||45|0|59"
# Under that locale Set writes what the fields show: Shift+Tab back to Set.
xdotool key --window "$window" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
for _ in $(seq 100); do [ -s "$work/notes/creations.pn" ] && break; sleep 0.1; done
grep -q '^2010\.06\.15_12-45-00_creation=' "$work/notes/creations.pn" 2>/dev/null ||
  fail "Set under ar_EG.UTF-8 did not write 2010-06-15 12:45:00"
passed=$((passed + 1))
# ... and a screen reader hears what was written and where.
told="tool tip|Wrote 2010-06-15 12:45:00 as 2010.06.15_12-45-00_creation in $work/notes/creations.pn.|ro||||"
expect "$(tree_with "$told")" "$told"
echo "$passed passed, 0 failed"
