#!/usr/bin/env bash
# brimtick-cli.exe under Wine: a few commands as a Windows user runs them,
# in a folder named outside ASCII; the platform's reader checks the file.
# Output to a console (a terminal made by script(1), which Wine turns into
# one) and to a pipe, and a notes file with a copy in the VirtualStore.
# Usage: cli_test.sh BRIMTICK-CLI.EXE  (WINE, WINEPREFIX, PROBE set)
set -euo pipefail
cli=$1
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d)
store_dir= program_dir=
trap 'rm -rf "$work" "$store_dir" "$program_dir"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: \"$2\", expected \"$3\""; fi; }
winpath() { echo "Z:${1//\//\\}"; }
dir="$work/Jörg"
mkdir "$dir"
printf '[note1]\r\ntitle=x\r\n' >"$dir/notes.pnid"
run() { # EXPECTED-STATUS ARGS...: prints standard output and error
  local expected=$1 status=0 out
  shift
  out=$("$WINE" "$cli" "$@" 2>&1) || status=$?
  [ "$status" = "$expected" ] || fail "brimtick-cli $* exited $status, expected $expected: $out"
  tr -d '\r' <<<"$out"
}
win_dir=$(winpath "$dir")
# What was set, without the milliseconds of the moment of writing.
no_milliseconds() { sed 's/\.[0-9]\{3\}\( in \|, \|$\)/\1/g'; }
check "set" "$(run 0 set --dir "$win_dir" --id note1 '2010-06-15 12:30:00' | no_milliseconds)" \
  "set \"note1\" to 2010-06-15 12:30:00 in $win_dir\\notes.pnid"
check "get" "$(run 0 get --dir "$win_dir" note1 | cut -c1-19)" "2010-06-15 12:30:00"
check "list" "$(run 0 list --dir "$win_dir" | cut -c1-25)" "$(printf 'note1\t2010-06-15 12:30:00')"
check "the current folder by default" "$(cd "$dir" && run 0 get note1 | cut -c1-19)" "2010-06-15 12:30:00"
check "the platform reads it" "$("$WINE" "$PROBE" read "$win_dir\\notes.pnid" note1 creation | tr -d '\r' | cut -c1-8)" "DA070600"
check "an unknown note" "$(run 1 set --dir "$win_dir" --id shoping '2010-06-15 12:30:00')" \
  "brimtick-cli: no note \"shoping\" in notes.pnid; use --create to add it; nothing was written"
check "a malformed date" "$(run 2 set --dir "$win_dir" --id note1 '15.06.2010' | cut -c1-13)" "brimtick-cli:"

# Every path goes to the system as wide text: a CSV named outside ASCII, in
# a folder named outside ASCII.
printf 'note1,2011-01-01 08:00:00\r\n' >"$dir/wiederherstellen-äö.csv"
check "a CSV named outside ASCII" \
  "$(run 0 import --dir "$win_dir" "$win_dir\\wiederherstellen-äö.csv" | no_milliseconds)" \
  "set \"note1\" to 2011-01-01 08:00:00 in $win_dir\\notes.pnid"
check "a folder as the CSV" "$(run 1 import --dir "$win_dir" "$win_dir")" \
  "brimtick-cli: cannot read $win_dir: it is a folder; nothing was written"

# brimtick-cli list > backup.csv as Windows PowerShell 5.1 saves it:
# UTF-16LE with its byte-order mark, CRLF lines.
{ printf '\xff\xfe'; printf 'note1\t2012-02-29 02:02:02.222\r\n' | iconv -f UTF-8 -t UTF-16LE; } >"$dir/powershell.csv"
check "a PowerShell listing" "$(run 0 import --dir "$win_dir" "$win_dir\\powershell.csv")" \
  "set \"note1\" to 2012-02-29 02:02:02.222 in $win_dir\\notes.pnid"
check "list --output" "$(run 0 list --dir "$win_dir" --output "$win_dir\\backup-äö.csv")" ""
check "what list --output wrote, in UTF-8 with CRLF" "$(cat "$dir/backup-äö.csv")" "$(printf 'note1\t2012-02-29 02:02:02.222\r')"

# Each note's time from its file's creation time, as Windows keeps it.
mkdir "$dir/files"
printf 'x' >"$dir/files/note1.txt"
printf 'x' >"$dir/files/stray.txt"
from_files=$(run 0 from-files --dir "$win_dir" --dry-run "$win_dir\\files")
note_line=$(grep '^note1' <<<"$from_files")
check "from-files, the note" "$(cut -f1,2,4 <<<"$note_line")" \
  "$(printf 'note1\t2012-02-29 02:02:02.222\tbirth time of "note1.txt"')"
[[ $(cut -f3 <<<"$note_line") =~ ^20[0-9]{2}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}$ ]] ||
  fail "from-files gives the time \"$(cut -f3 <<<"$note_line")\""
check "from-files, the file that names no note" "$(grep stray <<<"$from_files")" \
  "brimtick-cli: skipped \"stray.txt\": no note \"stray\" in notes.pnid"

# A backup restores exactly: list (CRLF lines, as a Windows program writes
# them), other dates set since, import of the listing, and the file is byte
# for byte what it was; IDs that a line could misread, in both encodings,
# and a name outside ASCII, in an 8-bit file in code page 1252 (Wine's for
# LANG=C.UTF-8).
round_trip() { # NAME LIST-OPTION...
  local name=$1
  shift
  {
    printf '%s\n' '"a,b",2012-02-29 02:02:02.222' '"say ""hi""\tx\\y",1601-01-01 00:00:00.001'
    printf 'plain\t30827-12-31 23:59:59.999\n'
    printf '%s\n' 'Grüße,2010-06-15 12:30:00.500'
  } >"$dir/first.csv"
  run 0 import --create --dir "$win_dir" "$win_dir\\first.csv" >/dev/null
  cp "$dir/notes.pnid" "$dir/before"
  "$WINE" "$cli" list --dir "$win_dir" "$@" >"$dir/backup.csv"
  local separator=$'\t'
  [ "${1:-}" = --csv ] && separator=,
  grep -v 'none\|damaged' "$dir/backup.csv" |
    sed "s/$separator[^$separator]*\$/${separator}2000-01-01 00:00:00/" >"$dir/other.csv"
  run 0 import --dir "$win_dir" "$win_dir\\other.csv" >/dev/null
  cmp -s "$dir/before" "$dir/notes.pnid" && fail "$name $*: the other dates were not set"
  check "$name $*: the listing imports" \
    "$(run 0 import --dir "$win_dir" "$win_dir\\backup.csv" | sed 's/notes\.pnid: .*; skipped/notes.pnid; skipped/')" \
    "set $(grep -vc 'none\|damaged' "$dir/backup.csv") notes in $win_dir\\notes.pnid; skipped 1 line of notes without a date (none or damaged)"
  check "$name $*: the file is as it was" "$(cmp "$dir/before" "$dir/notes.pnid" && echo same)" same
}
printf '[nodate]\r\ntitle=x\r\n' >"$dir/notes.pnid"
round_trip 8-bit
round_trip 8-bit --csv
check "an 8-bit file holds the name in its code page" \
  "$(LC_ALL=C grep -c $'^\\[Gr\xfc\xdfe\\]\r$' "$dir/notes.pnid")" 1
check "the platform reads it under that name" \
  "$("$WINE" "$PROBE" read "$win_dir\\notes.pnid" 'Grüße' creation | tr -d '\r' | cut -c1-8)" "DA070600"
printf '\xff\xfe' >"$dir/notes.pnid"
printf '[nodate]\r\ntitle=x\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$dir/notes.pnid"
round_trip UTF-16LE
round_trip UTF-16LE --csv

# Names outside ASCII in a UTF-16 file: UTF-8 bytes into a pipe, the
# characters themselves on a console, whose code page stays as it was.
printf '\xff\xfe' >"$dir/notes.pnid"
printf '[a]\r\n[Grüße]\r\n' | iconv -f UTF-8 -t UTF-16LE >>"$dir/notes.pnid"
check "a pipe gets UTF-8" "$(run 0 list --dir "$win_dir")" "$(printf 'a\tnone\nGrüße\tnone')"
console=$(script -qec "$(printf '%q ' "$WINE" cmd /c "chcp & $(winpath "$cli") list --dir $win_dir & chcp")" /dev/null |
  sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r')
code_page=$(head -n1 <<<"$console")
check "the console shows the names" "$(sed -n 2,3p <<<"$console" | tr -s ' ')" "$(printf 'a none\nGrüße none')"
check "the console's code page stays" "$(sed -n 4p <<<"$console")" "$code_page"

# Folders the system's short paths cannot name, as the writer names them:
# --dir and the CSV in a folder ending in a dot or a blank, and in one
# deeper than 260 characters.
deep="$work/$(printf '%040d/' 1 2 3 4 5 6 7)tief"
for odd in "$work/Jörg." "$work/Jörg " "$deep"; do
  mkdir -p "$odd"
  printf '[note1]\r\ntitle=x\r\n' >"$odd/notes.pnid"
  printf 'note1,2011-01-01 08:00:00\r\n' >"$odd/restore.csv"
  win_odd=$(winpath "$odd")
  check "set in \"$odd\"" "$(run 0 set --dir "$win_odd" --id note1 '2010-06-15 12:30:00' | no_milliseconds)" \
    "set \"note1\" to 2010-06-15 12:30:00 in $win_odd\\notes.pnid"
  check "get in \"$odd\"" "$(run 0 get --dir "$win_odd" note1 | cut -c1-19)" "2010-06-15 12:30:00"
  check "import in \"$odd\"" "$(run 0 import --dir "$win_odd" "$win_odd\\restore.csv" | no_milliseconds)" \
    "set \"note1\" to 2011-01-01 08:00:00 in $win_odd\\notes.pnid"
  check "list in \"$odd\"" "$(run 0 list --dir "$win_odd" | cut -c1-25)" \
    "$(printf 'note1\t2011-01-01 08:00:00')"
  check "the file in \"$odd\" has it" "$(grep -c '^creation=DB070100' "$odd/notes.pnid")" 1
done
[ ${#win_odd} -gt 260 ] || fail "the deep folder is only ${#win_odd} characters"

# Another Windows program holds notes.pnid, opened without sharing it: each
# command waits about two seconds, then says so; one that lets go within the
# wait is waited for. (Wine does not keep a reader from a range another
# process locked, as Windows does: profile_file_windows_test shows that case.)
printf '[note1]\r\ntitle=x\r\n' >"$dir/notes.pnid"
hold() { # MS: until probe says it holds the file
  rm -f "$work/held"
  "$WINE" "$PROBE" hold "$win_dir\\notes.pnid" "$1" >"$work/held" &
  holder=$!
  local deadline=$((SECONDS + 30))
  until grep -q held "$work/held" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "probe does not hold the file: $(cat "$work/held")"
    sleep 0.1
  done
}
busy="brimtick-cli: notes.pnid is in use by another program"
hold 8000
check "set while held" "$(run 1 set --dir "$win_dir" --id note1 '2010-06-15 12:30:00')" \
  "$busy; nothing was written"
check "import while held" "$(run 1 import --dir "$win_dir" - <<<'note1,2010-06-15 12:30:00')" \
  "$busy; nothing was written"
check "list while held" "$(run 1 list --dir "$win_dir")" "$busy"
wait "$holder"
check "nothing was written" "$(tr -d '\r' <"$dir/notes.pnid")" "$(printf '[note1]\ntitle=x')"
hold 1000
check "set once let go" "$(run 0 set --dir "$win_dir" --id note1 '2010-06-15 12:30:00' | no_milliseconds)" \
  "set \"note1\" to 2010-06-15 12:30:00 in $win_dir\\notes.pnid"
wait "$holder"

# The notice of a wait for another writer (here a Linux one that holds the
# lock until the notice is out, however slowly Wine starts) names the folder
# in its own characters on a console too, as every message does.
printf '[note1]\r\ntitle=x\r\n' >"$dir/notes.pnid"
rm -f "$work/held" "$work/typescript"
python3 - "$dir/.brimtick.lock" "$work/held" "$work/typescript" <<'PY' &
import fcntl, os, sys, time
with open(sys.argv[1], "a+") as f:
    fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)
    open(sys.argv[2], "w").close()
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if os.path.exists(sys.argv[3]) and b"waiting for" in open(sys.argv[3], "rb").read():
            break
        time.sleep(0.1)
PY
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
script -qfec "$(printf '%q ' "$WINE" "$cli" set --dir "$win_dir" --id note1 '2010-06-15 12:30:00')" \
  "$work/typescript" >/dev/null
console=$(grep -av '^Script \(started\|done\)' "$work/typescript" | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r')
wait "$holder"
check "the waiting notice on a console" "$(head -n 1 <<<"$console")" \
  "brimtick-cli: waiting for another writer in $win_dir..."

# A notes file under Program Files with the user's VirtualStore copy of it:
# which one the note manager uses depends on how Windows runs it.
name="Brimtick test $$"
program_dir="$WINEPREFIX/drive_c/Program Files/$name"
local_app_data=$("$WINE" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
store_dir="$("$WINE" winepath -u "$local_app_data" | tr -d '\r')/VirtualStore/Program Files/$name"
mkdir -p "$program_dir" "$store_dir"
printf '[note1]\r\ntitle=x\r\n' >"$program_dir/notes.pnid"
cp "$program_dir/notes.pnid" "$store_dir/notes.pnid"
program_win="C:\\Program Files\\$name"
refused="brimtick-cli: $program_win\\notes.pnid has a second version, $local_app_data\\VirtualStore\\Program Files\\$name\\notes.pnid, which Windows shows to older programs instead; the note manager may be using either one, so nothing was written. Keep the one it uses and remove the other"
check "set with a VirtualStore copy" "$(run 1 set --dir "$program_win" --id note1 '2010-06-15 12:30:00')" "$refused"
check "import with a VirtualStore copy" "$(run 1 import --dir "$program_win" - <<<'note1,2010-06-15 12:30:00')" "$refused"
check "import --dry-run with a VirtualStore copy" \
  "$(run 1 import --dry-run --dir "$program_win" - <<<'note1,2010-06-15 12:30:00')" "$refused"
# Reading either one could show dates the note manager does not use.
for command in "get note1" list; do
  check "$command with a VirtualStore copy" "$(run 1 $command --dir "$program_win")" \
    "${refused/so nothing was written/so neither was read}"
done
check "neither file changed" "$(cat "$program_dir/notes.pnid" "$store_dir/notes.pnid" | tr -d '\r')" \
  "$(printf '[note1]\ntitle=x\n[note1]\ntitle=x')"
# The copy alone is all there is: not "no notes.pnid ... use --create".
mv "$program_dir/notes.pnid" "$work/original.pnid"
only="brimtick-cli: there is no notes.pnid in $program_win, only the copy that Windows keeps for older programs, $local_app_data\\VirtualStore\\Program Files\\$name\\notes.pnid, which the note manager may be using;"
advice=". Move it into $program_win (as an administrator) so that every program uses the same file"
for command in "set --id note1 2010-06-15T12:30:00" "set --create --id note1 2010-06-15T12:30:00" \
  "import -" "import --create -"; do
  check "$command with only a VirtualStore copy" \
    "$(run 1 $command --dir "$program_win" <<<'note1,2010-06-15 12:30:00')" \
    "$only nothing was written$advice"
done
for command in "get note1" list; do
  check "$command with only a VirtualStore copy" "$(run 1 $command --dir "$program_win")" \
    "$only nothing was read$advice"
done
check "no file was made" "$(ls -A "$program_dir")" ""
mv "$work/original.pnid" "$program_dir/notes.pnid"
rm "$store_dir/notes.pnid"
check "set without the copy" "$(run 0 set --dir "$program_win" --id note1 '2010-06-15 12:30:00' | no_milliseconds)" \
  "set \"note1\" to 2010-06-15 12:30:00 in $program_win\\notes.pnid"
echo "$passed passed, 0 failed"
