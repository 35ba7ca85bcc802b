#!/usr/bin/env bash
# Installs what building and testing Brimtick needs on Debian, and nothing
# that is already there.
set -euo pipefail

packages=(
  cmake g++ clang libgtest-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libcli11-dev
  mingw-w64 wine wine64 fonts-wine icoutils libx11-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core bc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
echo "Installing: ${missing[*]}"
run apt-get update -qq
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
