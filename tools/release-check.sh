#!/usr/bin/env bash
# Builds the release of the commit checked out twice, each time in a fresh
# clone at another path and the second time with another time zone, locale
# and umask, and checks that the two give the same bytes; then that each
# artefact holds what it should. Takes as long as two releases (a few minutes
# each), so the test command leaves it out.
# Usage: release-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for run in one two; do
  git clone --quiet --no-checkout . "$work/$run"
  git -C "$work/$run" checkout --quiet --detach "$commit"
done
echo "Release of $commit, first build ($work/one/tools/release.sh)"
bash "$work/one/tools/release.sh" >"$work/one.log" 2>&1 || { tail -30 "$work/one.log"; fail "first build"; }
echo "Second build"
(umask 077; TZ=Pacific/Kiritimati LC_ALL=C bash "$work/two/tools/release.sh") >"$work/two.log" 2>&1 ||
  { tail -30 "$work/two.log"; fail "second build"; }

one=$work/one/dist/release two=$work/two/dist/release
[ "$(ls "$one")" = "$(ls "$two")" ] || fail "the builds made different files: $(ls "$one") / $(ls "$two")"
for file in "$one"/*; do
  cmp -s "$file" "$two/$(basename "$file")" || fail "$(basename "$file") differs between the builds"
done
(cd "$one" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
echo "Both builds gave the same bytes:"
cat "$one/SHA256SUMS"

version=$(sed -n 's/^project(Brimtick VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
linux=brimtick-$version-linux-$(uname -m)
expected=("brimtick-$version-windows-i686.zip" "brimtick-$version-windows-x86_64.zip"
          "$linux.tar.gz" "brimtick-cli_${version}_amd64.deb" SHA256SUMS)
[ "$(ls "$one" | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
  fail "dist/release/ holds $(ls "$one" | tr '\n' ' '), not ${expected[*]}"

for arch in x86_64 i686; do
  name=brimtick-$version-windows-$arch
  unzip -q "$one/$name.zip" -d "$work/zip-$arch"
  listing=$(cd "$work/zip-$arch" && find . -type f | sort | tr '\n' ' ')
  [ "$listing" = "./$name/LICENSE.txt ./$name/README.txt ./$name/brimtick-cli.exe ./$name/brimtick.exe " ] ||
    fail "$name.zip holds $listing"
  grep -q "2000 to 2015" "$work/zip-$arch/$name/README.txt" || fail "$name.zip: README.txt lacks the window's years"
  grep -q "MIT License" "$work/zip-$arch/$name/LICENSE.txt" || fail "$name.zip: LICENSE.txt is not the licence"
  for exe in brimtick.exe brimtick-cli.exe; do
    header=$(TZ=UTC "$arch-w64-mingw32-objdump" -p "$work/zip-$arch/$name/$exe")
    grep -q '^Time/Date.*Thu Jan  1 00:00:00 1970' <<<"$header" || fail "$name.zip: $exe carries a link time"
  done
done

mkdir "$work/tar"
tar -C "$work/tar" -xzf "$one/$linux.tar.gz"
listing=$(tar -tvzf "$one/$linux.tar.gz" | awk '{ print $1, $2, $6 }' | tr '\n' ' ')
[ "$listing" = "drwxr-xr-x 0/0 $linux/ -rw-r--r-- 0/0 $linux/LICENSE -rw-r--r-- 0/0 $linux/README.txt -rwxr-xr-x 0/0 $linux/brimtick -rwxr-xr-x 0/0 $linux/brimtick-cli " ] ||
  fail "$linux.tar.gz holds $listing"
grep -q "libqt6widgets6" "$work/tar/$linux/README.txt" || fail "$linux.tar.gz: README.txt names no Qt runtime package"
[ "$("$work/tar/$linux/brimtick-cli" --version)" = "brimtick-cli $version" ] ||
  fail "$linux.tar.gz: brimtick-cli --version does not say $version"

deb=$one/brimtick-cli_${version}_amd64.deb
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/brimtick-cli ./usr/share/man/man1/brimtick-cli.1.gz ./usr/share/doc/brimtick-cli/copyright \
  ./usr/share/doc/brimtick-cli/changelog.gz ./usr/share/bash-completion/completions/brimtick-cli; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
dpkg-deb -x "$deb" "$work/deb"
[ "$("$work/deb/usr/bin/brimtick-cli" --version)" = "brimtick-cli $version" ] ||
  fail "the packaged brimtick-cli --version does not say $version"
man=$(zcat "$work/deb/usr/share/man/man1/brimtick-cli.1.gz")
for needle in '.TH BRIMTICK-CLI "1"' "brimtick-cli $version" '.SS import' '\-\-dry\-run'; do
  grep -qF -- "$needle" <<<"$man" || fail "the manual page lacks $needle"
done
if command -v lintian >/dev/null; then
  lintian --display-level '>=info' "$deb" >"$work/lintian.log" 2>&1 || true
  ! grep -E '^[EWI]: ' "$work/lintian.log" >&2 || fail "lintian finds the above in the package"
fi
echo "Release check passed: the zips, the tarball, the package and its manual page are as they should be."
