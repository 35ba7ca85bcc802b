#!/usr/bin/env bash
# Linux and Windows writers of one folder at once: 20 brimtick-cli.exe set
# under Wine, each started once, while 20 native brimtick-cli keep setting
# their own notes until the last Windows one has ended, so that the two kinds
# overlap however slowly Wine starts. Every writer must land its note (no
# lost update, no false failure) and no temporary file may be left: Wine's
# LockFileEx and the Linux lock must exclude each other.
# Usage: mixed_writers_test.sh NATIVE-BRIMTICK-CLI BRIMTICK-CLI.EXE  (WINE, WINEPREFIX set)
set -euo pipefail
native=$1
windows=$2
export WINEDEBUG=-all LANG=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$native" ] || fail "no native brimtick-cli at $native: build build-test first (tools/test.sh does)"
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
dir="$work/notes"
mkdir "$dir" "$work/status"
writers=20
{
  for i in $(seq 0 $((writers - 1))); do printf '[lin%d]\r\ntitle=x\r\n[win%d]\r\ntitle=x\r\n' "$i" "$i"; done
} >"$dir/notes.pnid"
win_dir="Z:${dir//\//\\}"
# One server for the whole run, started before the clock does; a server an
# earlier test left in the prefix would refuse -p (see session.sh).
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p || fail "cannot start a Wine server in $WINEPREFIX"
"$WINE" cmd /c exit 0 >/dev/null 2>&1

date_of() { printf '20%02d-%02d-%02d %02d:%02d:00' $((10 + $2)) $(($1 + 1)) $(($2 + 1)) $(($2 + 1)) $(($1 + 10)); }

pids=()
for i in $(seq 0 $((writers - 1))); do
  (
    status=0
    "$WINE" "$windows" set --dir "$win_dir" --id "win$i" "$(date_of 1 "$i")" >"$work/status/win$i.out" 2>&1 || status=$?
    echo "$status" >"$work/status/win$i"
  ) &
  pids+=($!)
done
for i in $(seq 0 $((writers - 1))); do
  (
    status=0 sets=0
    while [ "$(ls "$work/status" | grep -c '^win[0-9]*$')" -lt "$writers" ] || [ "$sets" = 0 ]; do
      "$native" set --dir "$dir" --id "lin$i" "$(date_of 0 "$i")" >>"$work/status/lin$i.out" 2>&1 || status=$?
      sets=$((sets + 1))
      [ "$status" = 0 ] || break
      sleep 0.2
    done
    echo "$status $sets" >"$work/status/lin$i"
  ) &
  pids+=($!)
done
wait "${pids[@]}"

landed=0 linux_sets=0
list=$("$native" list --dir "$dir")
for kind in lin win; do
  for i in $(seq 0 $((writers - 1))); do
    read -r status sets <"$work/status/$kind$i"
    linux_sets=$((linux_sets + ${sets:-0}))
    want="$kind$i	$(date_of $([ $kind = lin ] && echo 0 || echo 1) "$i")"
    got=$(grep -m1 "^$kind$i	" <<<"$list" | cut -c1-$((${#want})))
    if [ "$status" = 0 ] && [ "$got" = "$want" ]; then
      landed=$((landed + 1))
    else
      echo "$kind$i: exit $status, holds \"$got\": $(tr -d '\r' <"$work/status/$kind$i.out")" >&2
    fi
  done
done
echo "$landed of $((2 * writers)) writers landed ($linux_sets Linux sets)"
left=$(cd "$dir" && ls -A | grep -v -x -e notes.pnid -e .brimtick.lock || true)
[ -z "$left" ] || fail "left in the folder: $left"
[ "$(grep -c '^\[' "$dir/notes.pnid")" = $((2 * writers)) ] || fail "the sections are not the $((2 * writers)) there were"
[ "$landed" = $((2 * writers)) ] || fail "only $landed of $((2 * writers)) writers landed"

# A Windows writer stopped inside ReplaceFileW: the notes are in its backup
# only. Whatever comes next on either side, no note may be lost: a Linux
# listing or set --create puts the backup back first; and once another
# program has made a fresh notes.pnid, brimtick-cli.exe keeps the backup in
# sight and says so instead of removing it.
backup_dir="$work/backup"
mkdir "$backup_dir"
: >"$backup_dir/.brimtick.lock"  # which that writer made
win_backup="Z:${backup_dir//\//\\}"
notes=$'[keep1]\r\ntitle=x\r\n[keep2]\r\ntitle=y\r\n'
printf '%s' "$notes" >"$backup_dir/.notes.pnid.123.bak"
"$native" list --dir "$backup_dir" | grep -q '^keep2	none$' || fail "list did not read the notes back from the backup"
rm -f "$backup_dir/notes.pnid"
printf '%s' "$notes" >"$backup_dir/.notes.pnid.123.bak"
"$native" set --dir "$backup_dir" --create --id new "2011-01-01 08:00:00" || fail "set --create failed"
"$WINE" "$windows" set --dir "$win_backup" --id keep1 "2011-01-02 08:00:00" >/dev/null 2>&1 || fail "brimtick-cli.exe set failed"
list=$("$native" list --dir "$backup_dir")
for note in keep1 keep2 new; do grep -q "^$note	" <<<"$list" || fail "note $note was lost: $list"; done
left=$(cd "$backup_dir" && ls -A | grep -v -x -e notes.pnid -e .brimtick.lock || true)
[ -z "$left" ] || fail "left beside the restored notes: $left"

printf '%s' "$notes" >"$backup_dir/.notes.pnid.123.bak"
printf '[fresh]\r\n' >"$backup_dir/notes.pnid"
status=0
said=$("$WINE" "$windows" set --dir "$win_backup" --id fresh "2011-01-03 08:00:00" 2>&1) || status=$?
[ "$status" = 1 ] || fail "brimtick-cli.exe set beside a backup it cannot prove superfluous: exit $status ($said)"
grep -q 'notes.pnid.123.old (the notes as they were before that write)' <<<"$said" || fail "the kept backup is not named: $said"
grep -q 'nothing was written' <<<"$said" || fail "it does not say that nothing was written: $said"
printf '%s' "$notes" | cmp -s - "$backup_dir/notes.pnid.123.old" || fail "the backup's notes are not kept"
"$WINE" "$windows" set --dir "$win_backup" --id fresh "2011-01-03 08:00:00" >/dev/null 2>&1 || fail "the next set did not go on"
printf '%s' "$notes" | cmp -s - "$backup_dir/notes.pnid.123.old" || fail "the kept backup went with the next set"
echo "1 passed, 0 failed"
