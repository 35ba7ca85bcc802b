#!/usr/bin/env bash
# brimtick-cli.exe under Wine: a few commands as a Windows user runs them,
# in a folder named outside ASCII; the platform's reader checks the file.
# Usage: cli_test.sh BRIMTICK-CLI.EXE  (WINE, WINEPREFIX, PROBE set)
set -euo pipefail
cli=$1
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
check "the platform reads it" "$("$WINE" "$PROBE" read "$win_dir\\notes.pnid" note1 creation | tr -d '\r' | cut -c1-8)" "DA070600"
check "an unknown note" "$(run 1 set --dir "$win_dir" --id shoping '2010-06-15 12:30:00')" \
  "brimtick-cli: no note shoping in notes.pnid; use --create to add it"
check "a malformed date" "$(run 2 set --dir "$win_dir" --id note1 '15.06.2010' | cut -c1-13)" "brimtick-cli:"
echo "$passed passed, 0 failed"
