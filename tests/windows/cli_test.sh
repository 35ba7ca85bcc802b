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
check "set" "$(run 0 set --dir "$win_dir" --id note1 '2010-06-15 12:30:00')" ""
check "get" "$(run 0 get --dir "$win_dir" note1 | cut -c1-19)" "2010-06-15 12:30:00"
check "list" "$(run 0 list --dir "$win_dir" | cut -c1-25)" "$(printf 'note1\t2010-06-15 12:30:00')"
check "the current folder by default" "$(cd "$dir" && run 0 get note1 | cut -c1-19)" "2010-06-15 12:30:00"
check "the platform reads it" "$("$WINE" "$PROBE" read "$win_dir\\notes.pnid" note1 creation | tr -d '\r' | cut -c1-8)" "DA070600"
check "an unknown note" "$(run 1 set --dir "$win_dir" --id shoping '2010-06-15 12:30:00')" \
  "brimtick-cli: no note \"shoping\" in notes.pnid; use --create to add it"
check "a malformed date" "$(run 2 set --dir "$win_dir" --id note1 '15.06.2010' | cut -c1-13)" "brimtick-cli:"

# Every path goes to the system as wide text: a CSV named outside ASCII, in
# a folder named outside ASCII.
printf 'note1,2011-01-01 08:00:00\r\n' >"$dir/wiederherstellen-äö.csv"
check "a CSV named outside ASCII" \
  "$(run 0 import --dir "$win_dir" "$win_dir\\wiederherstellen-äö.csv")" "set 1 note in notes.pnid"
check "a folder as the CSV" "$(run 1 import --dir "$win_dir" "$win_dir")" \
  "brimtick-cli: cannot read $win_dir: it is a folder; nothing was written"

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
    "$(run 0 import --dir "$win_dir" "$win_dir\\backup.csv")" \
    "set $(grep -vc 'none\|damaged' "$dir/backup.csv") notes in notes.pnid; skipped 1 line of notes without a date (none or damaged)"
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
check "neither file changed" "$(cat "$program_dir/notes.pnid" "$store_dir/notes.pnid" | tr -d '\r')" \
  "$(printf '[note1]\ntitle=x\n[note1]\ntitle=x')"
rm "$store_dir/notes.pnid"
check "set without the copy" "$(run 0 set --dir "$program_win" --id note1 '2010-06-15 12:30:00')" ""
echo "$passed passed, 0 failed"
