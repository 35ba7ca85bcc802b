#!/usr/bin/env bash
# Installs what Brimtick needs on Debian, and nothing that is already there.
# Usage: deps.sh run      what building and showing the window needs
#        deps.sh test     that, and what the tests, the Windows build and the
#                         benchmarks need (the default)
#        deps.sh windows  what the Windows build alone needs
#        deps.sh release  what tools/release.sh needs
set -euo pipefail

packages=(cmake g++ qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libcli11-dev fonts-dejavu-core)
if [ "${1:-test}" = test ]; then
  packages+=(
    clang libgtest-dev libx11-dev
    mingw-w64 wine wine64 fonts-wine icoutils
    xvfb xauth xdotool x11-utils imagemagick bc
    dpkg-dev file python3 lintian bash-completion
    time
    at-spi2-core python3-pyatspi dbus locales
    ntfs-3g fusefat dosfstools
  )
fi
case "${1:-test}" in
  windows) packages=(cmake mingw-w64 libcli11-dev) ;;
  release) packages+=(mingw-w64 dpkg-dev file python3 git unzip) ;;
esac

# Locales with digits and separators of their own, for the window's tests.
locales=()
[ "${1:-test}" = test ] && locales=(ar_EG de_DE)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  run apt-get update -qq
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
for l in "${locales[@]}"; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || run localedef -i "$l" -f UTF-8 "$l.UTF-8"
done
