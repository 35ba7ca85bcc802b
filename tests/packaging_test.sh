#!/usr/bin/env bash
# brimtick-cli --version and the Debian package, both made from the project's
# one version: the package's name, version and files, its manual page with
# the sections of a manual page, each command and option the help lists and
# each example on a line of its own, the bash completion, the packaged
# program, and lintian's verdict (when lintian is installed).
# Usage: packaging_test.sh BUILD_DIR BRIMTICK_CLI VERSION
set -euo pipefail
build=$1 cli=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }

[ "$("$cli" --version)" = "brimtick-cli $version" ] || fail "--version says \"$("$cli" --version)\""; ok

# The program is copied beside notes.pnid, which may be a shared folder: the
# loader must not look there (nor anywhere relative) for its libraries.
loads_only_from_system() {
  local tried
  tried=$(cd "$work" && LD_DEBUG=libs "$1" --version 2>&1 >/dev/null | sed -n 's/.*trying file=//p')
  [ -n "$tried" ] || fail "the loader's trace of $1 shows no library looked for"
  ! grep -v '^/' <<<"$tried" || fail "$1 looks for its libraries in the folder it runs in"
}
loads_only_from_system "$cli"; ok

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/brimtick-cli_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "no brimtick-cli_${version}_*.deb in: $(ls "$work/out")"; ok
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" = "brimtick-cli $version" ] ||
  fail "the package is $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"; ok
grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the package depends on no C library"; ok
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/brimtick-cli ./usr/share/man/man1/brimtick-cli.1.gz ./usr/share/doc/brimtick-cli/copyright \
  ./usr/share/doc/brimtick-cli/changelog.gz ./usr/share/bash-completion/completions/brimtick-cli; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"; ok
done

dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/brimtick-cli" --version)" = "brimtick-cli $version" ] ||
  fail "the packaged program's --version is not $version"; ok
loads_only_from_system "$work/root/usr/bin/brimtick-cli"; ok
man=$(zcat "$work/root/usr/share/man/man1/brimtick-cli.1.gz")
grep -q "^\.TH BRIMTICK-CLI \"1\" .* \"brimtick-cli $version\"" <<<"$man" ||
  fail "the manual page's title lacks brimtick-cli $version"; ok
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'; do
  grep -qxE "\.SH \"?$section\"?" <<<"$man" || fail "the manual page has no section $section"; ok
done
# The package holds the command line alone.
! grep -qiw window <<<"$man" || fail "the manual page speaks of a window: $(grep -iw window <<<"$man")"; ok
commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
for command in $commands; do
  grep -qxF ".SS ${command//-/\\-}" <<<"$man" || fail "the manual page has no section for $command"; ok
  for option in $("$cli" "$command" --help | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qF -- "${option//-/\\-}" <<<"$man" || fail "the manual page lacks $option of $command"; ok
  done
done
# As a reader sees it: each example a line of its own, to be pasted as such.
shown=$(MANWIDTH=80 man -l "$work/root/usr/share/man/man1/brimtick-cli.1.gz" 2>"$work/man.err" | col -bx)
[ ! -s "$work/man.err" ] || fail "man reports: $(cat "$work/man.err")"; ok
for example in 'brimtick-cli list --output backup.csv' 'brimtick-cli import backup.csv' \
  'brimtick-cli from-files ~/notes/files'; do
  grep -qxE " +$example" <<<"$shown" || fail "the manual page does not show \"$example\" on a line of its own"; ok
done

# The completion as bash runs it: the commands, then each command's options.
completes() { # WORDS...: prints what bash would offer for the last word
  bash -c 'source /usr/share/bash-completion/bash_completion && source "$0" &&
    COMP_WORDS=("${@}") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE} &&
    _brimtick_cli && echo "${COMPREPLY[*]}"' "$work/root/usr/share/bash-completion/completions/brimtick-cli" "$@"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  [ "$(completes brimtick-cli im)" = import ] || fail "completing im offers \"$(completes brimtick-cli im)\""; ok
  [ "$(completes brimtick-cli import --d)" = "--dir --dry-run --delimiter" ] ||
    fail "completing import --d offers \"$(completes brimtick-cli import --d)\""; ok
  [ "$(completes brimtick-cli list --)" = "--dir --csv --output --codepage --help" ] ||
    fail "completing list -- offers \"$(completes brimtick-cli list --)\""; ok
  [ "$(completes brimtick-cli from)" = from-files ] || fail "completing from offers \"$(completes brimtick-cli from)\""; ok
fi

# Debian's own check: no error, no warning, and not even a note.
if command -v lintian >/dev/null; then
  lintian --info --display-level '>=info' "$deb" >"$work/lintian.log" 2>&1 || true
  ! grep -E '^[EWI]: ' "$work/lintian.log" >&2 || fail "lintian finds the above in the package"; ok
fi
echo "$passed passed, 0 failed"
