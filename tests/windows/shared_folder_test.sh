#!/usr/bin/env bash
# brimtick-cli.exe under Wine in a folder that others share: it follows no
# link that another user planted in a sticky folder anyone may write in,
# neither as notes.pnid nor as the lock file, and a lock file it may only
# read is refused rather than locked the shared way (which Wine's LockFileEx
# does on a handle open for reading, whatever was asked). Each refusal comes
# at once, says what to do, and writes nothing. A lock file it makes lets
# in nobody who may not write notes.pnid.
# Usage: shared_folder_test.sh BRIMTICK-CLI.EXE  (WINE, WINEPREFIX set; as root for other users' links)
set -euo pipefail
cli=$1
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
check() { if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: \"$2\", expected \"$3\""; fi; }
if [ "$(id -u)" != 0 ]; then
  echo "links of other users need root: skipped"
  exit 0
fi
winpath() { echo "Z:${1//\//\\}"; }
wineserver -w
"$WINE" cmd /c exit 0 >/dev/null 2>&1

# A private file of the user's, and a sticky folder anyone may write in.
chmod 755 "$work"
mkdir "$work/home"
printf '[a]\r\ntitle=private\r\n' >"$work/home/private.rc"
chmod 600 "$work/home/private.rc"
private=$(cat "$work/home/private.rc")
shared="$work/shared"
# set: runs brimtick-cli.exe set in the shared folder; prints its message,
# its exit status and whether it ended within ten seconds.
set_note() {
  local start=$SECONDS status=0 out
  out=$("$WINE" "$cli" set --dir "$(winpath "$shared")" --id a '2010-06-15 12:30:00' 2>&1) || status=$?
  echo "$(tr -d '\r' <<<"$out") [$status$([ $((SECONDS - start)) -lt 10 ] && echo ", at once")]"
}
fresh() {
  rm -rf "$shared"
  mkdir "$shared"
  chmod 1777 "$shared"
}

# Another user's link as notes.pnid, to the private file.
fresh
ln -s ../home/private.rc "$shared/notes.pnid"
chown -h 4321 "$shared/notes.pnid"
check "another user's link as notes.pnid" "$(set_note)" \
  "brimtick-cli: $(winpath "$shared")\\notes.pnid is a link in a folder anyone may write in, where anyone could have made it; it was not followed; nothing was written [1, at once]"
check "the private file" "$(cat "$work/home/private.rc")" "$private"
check "its mode" "$(stat -c %a "$work/home/private.rc")" 600

# Another user's link as the notes folder, to the user's own folder: the
# folders above the file are followed by the same rule as its own name.
fresh
ln -s ../home "$shared/notes"
chown -h 4321 "$shared/notes"
cp "$work/home/private.rc" "$work/home/notes.pnid"
out=$("$WINE" "$cli" set --dir "$(winpath "$shared/notes")" --id a '2010-06-15 12:30:00' 2>&1) || true
check "another user's link as the notes folder" "$(tr -d '\r' <<<"$out")" \
  "brimtick-cli: $(winpath "$shared")\\notes is a link in a folder anyone may write in, where anyone could have made it; it was not followed; nothing was written"
check "notes.pnid behind it" "$(cat "$work/home/notes.pnid")" "$private"
check "nothing made behind it" "$(ls -A "$work/home")" "notes.pnid
private.rc"
rm "$work/home/notes.pnid"

# Another user's link as the lock file: to the private file, and to
# nothing, where the old program would have made the file.
for target in ../home/private.rc ../home/made-by-the-link; do
  fresh
  printf '[a]\r\ntitle=x\r\n' >"$shared/notes.pnid"
  ln -s "$target" "$shared/.brimtick.lock"
  chown -h 4321 "$shared/.brimtick.lock"
  what=$([ "$target" = ../home/private.rc ] && echo "a link, which is not followed" ||
    echo "a link to a missing file, which is not followed")
  check "the lock file as $target" "$(set_note)" \
    "brimtick-cli: cannot lock the folder $(winpath "$shared"): its lock file .brimtick.lock is $what; remove it, and a writer makes the file again; nothing was written [1, at once]"
  check "notes.pnid, with the lock file as $target" "$(cat "$shared/notes.pnid")" "$(printf '[a]\r\ntitle=x\r')"
done
check "the private file" "$(cat "$work/home/private.rc")" "$private"
check "no file made where the link pointed" "$(ls "$work/home")" "private.rc"

# A lock file that another user's writer may only read (made for everyone
# to read, as earlier writers made it), while a process holds the shared
# lock that Wine gives a handle open for reading only: that writer must not
# take it for the writers' lock and go on beside the holder. Wine runs as
# the user nobody, in a prefix of its own.
fresh
printf '[a]\r\ntitle=x\r\n' >"$shared/notes.pnid"
chown 65534:65534 "$shared/notes.pnid"
: >"$shared/.brimtick.lock"
chmod 644 "$shared/.brimtick.lock"
mkdir "$work/nobody"
chown 65534:65534 "$work/nobody"
cp "$cli" "$work/nobody/brimtick-cli.exe"
python3 - "$shared/.brimtick.lock" "$work/held" <<'PY' &
import fcntl, sys, time
with open(sys.argv[1]) as f:
    fcntl.lockf(f, fcntl.LOCK_SH, 1, 0)
    open(sys.argv[2], "w").close()
    time.sleep(120)
PY
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
[ -e "$work/held" ] || fail "the other process did not get its lock"
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$work/nobody" WINEPREFIX="$work/nobody/prefix" "$@"
}
as_nobody "$WINE" cmd /c exit 0 >/dev/null 2>&1
start=$SECONDS status=0
out=$(as_nobody "$WINE" "$work/nobody/brimtick-cli.exe" set --dir "$(winpath "$shared")" --id a \
  '2010-06-15 12:30:00' 2>&1) || status=$?
check "a lock file that may only be read" "$(tr -d '\r' <<<"$out") [$status$([ $((SECONDS - start)) -lt 10 ] && echo ", at once")]" \
  "brimtick-cli: cannot lock the folder $(winpath "$shared"): its lock file .brimtick.lock is not writable for you; whoever made it can let the folder's writers write it; nothing was written [1, at once]"
check "notes.pnid, with a lock file that may only be read" "$(cat "$shared/notes.pnid")" "$(printf '[a]\r\ntitle=x\r')"
as_nobody wineserver -k 2>/dev/null || true
kill "$holder" 2>/dev/null || true
holder=

# The lock file a writer makes lets in only those who may write notes.pnid:
# another user who may only read it cannot open the lock file, to hold a
# lock on it, in any way.
fresh
printf '[a]\r\ntitle=x\r\n' >"$shared/notes.pnid"
chmod 644 "$shared/notes.pnid"
(umask 022 && set_note >/dev/null)
check "a lock file made for the writers of notes.pnid" "$(stat -c %a "$shared/.brimtick.lock")" 640
check "its reading by another user" \
  "$(as_nobody python3 -c 'import sys; open(sys.argv[1])' "$shared/.brimtick.lock" 2>&1 | tail -1)" \
  "PermissionError: [Errno 13] Permission denied: '$shared/.brimtick.lock'"
echo "$passed passed, 0 failed"
