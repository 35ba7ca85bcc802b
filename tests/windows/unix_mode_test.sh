#!/usr/bin/env bash
# brimtick-cli.exe under Wine, seen from Linux: a write keeps the Unix
# permissions of notes.pnid where Wine can express them, and refuses where
# it would have to give others access.
# Wine makes a file's permissions from its access control list: the owner's
# entry sets the owner's and the group's bits alike, and a new file gets no
# more than the umask of the Wine server allows.
# Usage: unix_mode_test.sh BRIMTICK-CLI.EXE  (WINE, WINEPREFIX set)
set -euo pipefail
cli=$1
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: \"$2\", expected \"$3\""; fi; }
# MASK MODE [OWNER]: sets the note in a notes.pnid of that mode, with the
# Wine server started under that umask; prints the message, then the mode
# and what else the write left in the folder. The writers' lock file stays
# there by design: lock_mode prints its mode in the folder written last.
write() {
  local dir
  dir=$(mktemp -d "$work/XXXXXX")
  echo "$dir" >"$work/last"
  printf '[note1]\r\ntitle=x\r\n' >"$dir/notes.pnid"
  chmod "$2" "$dir/notes.pnid"
  [ -z "${3:-}" ] || chown "$3" "$dir/notes.pnid"
  wineserver -w
  (umask "$1" && "$WINE" "$cli" set --dir "Z:${dir//\//\\}" --id note1 '2010-06-15 12:30:00' 2>&1 >/dev/null |
    tr -d '\r') || true
  echo "$(stat -c %a "$dir/notes.pnid") $(ls -A "$dir" | grep -vxF .brimtick.lock | tr '\n' ' ')"
}
lock_mode() { stat -c %a "$(cat "$work/last")/.brimtick.lock"; }
# The lock file lets in those whom notes.pnid lets write it, as far as the
# umask allows: they must be able to open it for writing, which a Linux
# writer's lock needs, and whoever else could open it could hold every
# writer off. Wine makes its permissions from that list: the owner's entry
# sets the owner's and the group's bits, and others, who may not write
# notes.pnid, may not read it either.
check "0644, umask 022" "$(write 022 644)" "644 notes.pnid "
check "the lock file, umask 022" "$(lock_mode)" 640
check "0640, umask 022" "$(write 022 640)" "640 notes.pnid "
check "0600, umask 077" "$(write 077 600)" "600 notes.pnid "
check "the lock file, umask 077" "$(lock_mode)" 600
check "0660, umask 002" "$(write 002 660)" "660 notes.pnid "
check "the lock file, umask 002" "$(lock_mode)" 660
check "0666, umask 000" "$(write 000 666)" "666 notes.pnid "
check "the lock file, for everyone who may write notes.pnid" "$(lock_mode)" 666
# The group's bits follow the owner's as far as the umask lets them.
check "0600, umask 022: nobody but the group gains" "$(write 022 600)" "640 notes.pnid "
check "0644, umask 077: refused" "$(write 077 644)" \
  "brimtick-cli: cannot keep who may read and write notes.pnid; nothing was written
644 notes.pnid "
# Another user's file that we may write: written in place, as Windows'
# own routine writes it, after a copy of it is kept beside it; it stays
# theirs, with its mode.
if [ "$(id -u)" = 0 ]; then
  out=$(write 022 666 4321)
  case $out in
    "brimtick-cli: notes.pnid belongs to "*", so notes.pnid was written in place, as the platform's own routine writes it; its notes as they were are kept in Z:"*"\notes.pnid.old
666 notes.pnid notes.pnid.old ") passed=$((passed + 1)) ;;
    *) fail "another user's file: \"$out\"" ;;
  esac
  last=$(cat "$work/last")
  check "another user's file, still theirs" "$(stat -c %u "$last/notes.pnid")" 4321
  check "another user's file, written" "$(grep -c '^creation=DA07' "$last/notes.pnid")" 1
  check "another user's file, its copy" "$(tr -d '\r' <"$last/notes.pnid.old")" "[note1]
title=x"
fi
echo "$passed passed, 0 failed"
