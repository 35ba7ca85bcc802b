#!/usr/bin/env bash
# Builds the release of the commit checked out into dist/release/: a zip for
# 64- and 32-bit Windows (both programs, a README for Windows users, the
# licence), a tarball for Linux (the same, the window built with Qt), the
# Debian package of brimtick-cli with its manual page, and SHA256SUMS over
# them. Run it on a clean clone.
#
# Two runs from one commit give the same bytes: every date is
# SOURCE_DATE_EPOCH (the commit's time unless set), the .exe files carry no
# link time, the zips and the tarball list their files sorted with fixed
# dates, modes and owners, the
# build folders start empty and their paths are kept out of the programs.
# tools/release-check.sh builds twice and compares.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh release
source=$PWD

if git rev-parse --git-dir >/dev/null 2>&1; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release.sh: the working tree has uncommitted changes; a release is built from a commit" >&2
    exit 1
  fi
  SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "release.sh: not a git checkout: set SOURCE_DATE_EPOCH to the sources' date" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

build=$source/build-release
out=$source/dist/release
rm -rf "$build" "$out"
mkdir -p "$build" "$out"
# No build folder's or checkout's path in the programs.
flags="-ffile-prefix-map=$source/="
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# brimtick-cli for Debian, with its manual page, packaged by CPack; and the
# window beside it for the Linux tarball.
cmake -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}"
cmake --build "$build/linux" -j2 --target brimtick-cli man_page brimtick
version=$(sed -n 's/^#define BRIMTICK_VERSION "\(.*\)"$/\1/p' "$build/linux/generated/brimtick_version.h")
(cd "$build/linux" && cpack -B "$build/deb")
cp "$build"/deb/brimtick-cli_"$version"_*.deb "$out/"

# Both Linux programs, stripped as Debian strips them, in one tarball.
arch=$(uname -m)
name=brimtick-$version-linux-$arch
stage=$build/tar/$name
mkdir -p "$stage"
for program in app/brimtick cli/brimtick-cli; do
  strip --remove-section=.comment --remove-section=.note -o "$stage/$(basename "$program")" \
    "$build/linux/$program"
done
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" packaging/README-linux.txt >"$stage/README.txt"
cp LICENSE "$stage/LICENSE"
tar -C "$build/tar" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode=u+rw,go=rX,a-s --format=gnu -cf - "$name" | gzip -9n >"$out/$name.tar.gz"

# The Windows programs, stripped, in one zip per processor.
for arch in x86_64 i686; do
  toolchain=cmake/mingw-w64.cmake
  [ "$arch" = i686 ] && toolchain=cmake/mingw-w64-i686.cmake
  dir=$build/windows-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}"
  cmake --build "$dir" -j2 --target brimtick brimtick-cli
  name=brimtick-$version-windows-$arch
  stage=$build/zip/$name
  mkdir -p "$stage"
  # strip stamps the PE header with SOURCE_DATE_EPOCH's time; 0 leaves it
  # empty, as the linker did.
  for exe in app/brimtick.exe cli/brimtick-cli.exe; do
    SOURCE_DATE_EPOCH=0 "$arch-w64-mingw32-strip" -o "$stage/$(basename "$exe")" "$dir/$exe"
  done
  # Plain text as Windows' editors expect it: CRLF line endings.
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e 's/$/\r/' \
    packaging/README-windows.txt >"$stage/README.txt"
  sed -e 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
  python3 - "$build/zip" "$name" "$out/$name.zip" <<'PYTHON'
import os, sys, time, zipfile
root, name, target = sys.argv[1:]
when = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
with zipfile.ZipFile(target, "w") as archive:
    for file in sorted(os.listdir(os.path.join(root, name))):
        info = zipfile.ZipInfo(f"{name}/{file}", date_time=max(when, (1980, 1, 1, 0, 0, 0)))
        info.create_system = 0  # MS-DOS: no Unix owner or mode
        info.external_attr = 0x20  # the archive attribute, as Windows' own zips have
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(root, name, file), "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
PYTHON
done

(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "Release $version in dist/release/:"
(cd "$out" && ls -l && cat SHA256SUMS)
