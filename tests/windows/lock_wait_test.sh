#!/usr/bin/env bash
# brimtick.exe under Wine while a Linux writer holds the folder's lock (a
# POSIX record lock on the first byte of .brimtick.lock, as the Linux
# programs take it): Set waits, the window keeps answering the system
# meanwhile, and the note is written once the other writer lets go, with the
# window as after any Set.
# Usage: lock_wait_test.sh BRIMTICK.EXE  (WINE, WINEPREFIX, PROBE set)
program=$1
source "$(dirname "$0")/session.sh"

mkdir "$work/notes"
cp "$program" "$work/notes/brimtick.exe"
printf '[note1]\r\ntitle=x\r\n[note2]\r\ntitle=y\r\n' >"$work/notes/notes.pnid"
notes=$(winpath "$work/notes/notes.pnid")
id_field() { click_on Edit7; }
set_button() { click_on Button4; }
day_up() { click_on UpDown3 up; }

start "$work/notes/brimtick.exe"
# A Set with nothing to wait for, to know the window as any Set leaves it.
id_field
type_text note2
set_button
after_set=$(probe state | cut -d'|' -f2-4)
[ "$(probe read "$notes" note2 creation)" != FAIL ] || fail "the first Set wrote nothing"

lock="$work/notes/.brimtick.lock"
[ -f "$lock" ] || fail "no lock file after a Set"
python3 - "$lock" "$work/held" "$work/release" <<'PY' &
import fcntl, os, sys, time
with open(sys.argv[1], "r+") as f:
    fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)
    open(sys.argv[2], "w").close()
    while not os.path.exists(sys.argv[3]):
        time.sleep(0.05)
PY
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
[ -e "$work/held" ] || fail "the other writer did not get the lock"

day_up
id_field
type_text note1
set_button
sleep 1.5
# The probe asks with SendMessageTimeout: a window that pumped no messages
# would give no texts back.
check "while waiting" "$(probe state | cut -d'|' -f1-3)" "2010 6 16 12 30 0|note1|set=1"
check "nothing written while waiting" "$(probe read "$notes" note1 creation)" FAIL
touch "$work/release"
wait "$holder"
for _ in $(seq 100); do [ "$(probe read "$notes" note1 creation)" != FAIL ] && break; sleep 0.05; done
check "written once the other writer let go" "$(probe read "$notes" note1 creation | cut -c1-16)" "DA07060003001000"
check "the window as after any Set" "$(probe state | cut -d'|' -f2-4)" "$after_set"
echo "$passed passed, 0 failed"
