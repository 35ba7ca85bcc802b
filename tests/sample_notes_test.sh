#!/usr/bin/env bash
# The sample notes folder of the run command: what brimtick-cli reads in it
# (four notes, one with a creation time), every line ended by CRLF, and a Set
# into it that changes nothing but the one note.
# Usage: sample_notes_test.sh BRIMTICK_CLI SAMPLE_NOTES_PNID
set -euo pipefail
cli=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$sample" "$work/notes.pnid"
expected=$'shopping\tnone\nideas\t2009-11-03 18:45:12.347\ntodo\tnone\nrecipes\tnone'
[ "$("$cli" list --dir "$work")" = "$expected" ] || fail "the sample lists as: $("$cli" list --dir "$work")"
[ "$(grep -c $'\r$' "$sample")" = "$(wc -l <"$sample")" ] || fail "not every line of the sample ends with CRLF"
[ "$(tail -c 2 "$sample" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "the sample's last line has no CRLF"

"$cli" set --dir "$work" --id todo "2011-02-28 09:00:00"
# 2011 is DB07 in the record; the sample's own value is of 2009.
cmp -s <(grep -v '^creation=DB07' "$work/notes.pnid") "$sample" ||
  fail "a Set into the sample changed more than the one value"
[ "$(grep -c '^creation=DB07' "$work/notes.pnid")" = 1 ] || fail "the Set into the sample added no value"
"$cli" get --dir "$work" todo | grep -q '^2011-02-28 09:00:00' || fail "the Set into the sample did not read back"
echo "3 passed, 0 failed"
