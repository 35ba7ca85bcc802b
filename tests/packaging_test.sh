#!/usr/bin/env bash
# brimtick-cli --version and the Debian package, both made from the project's
# one version: the package's name, version and files, its manual page with a
# section for each command the help lists, and the packaged program.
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
for path in ./usr/bin/brimtick-cli ./usr/share/man/man1/brimtick-cli.1.gz ./usr/share/doc/brimtick-cli/copyright; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"; ok
done

dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/brimtick-cli" --version)" = "brimtick-cli $version" ] ||
  fail "the packaged program's --version is not $version"; ok
loads_only_from_system "$work/root/usr/bin/brimtick-cli"; ok
man=$(zcat "$work/root/usr/share/man/man1/brimtick-cli.1.gz")
grep -q "^\.TH BRIMTICK-CLI \"1\" .* \"brimtick-cli $version\"" <<<"$man" ||
  fail "the manual page's title lacks brimtick-cli $version"; ok
for command in $("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }'); do
  grep -qx "\.SS $command" <<<"$man" || fail "the manual page has no section for $command"; ok
done
echo "$passed passed, 0 failed"
