#!/usr/bin/env bash
# Installs what is missing, builds Brimtick, lays out a sample notes folder
# (resources/sample/notes.pnid) in build/sample-notes/ and starts the window
# there: the window works on the notes.pnid beside itself, as a user places it.
# A second run keeps the folder as it was left and copies in the new build.
# Usage: run.sh [--fresh]   --fresh (or BRIMTICK_FRESH=1): lay the folder out afresh
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=${BRIMTICK_FRESH:-0}
case "${1:-}" in
  --fresh) fresh=1 ;;
  "") ;;
  *) echo "usage: tools/run.sh [--fresh]" >&2; exit 2 ;;
esac
bash tools/deps.sh run
# No tests here: they need Wine and more, which only the test command installs.
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build -j2 --target brimtick brimtick-cli

sample=$PWD/build/sample-notes
[ "$fresh" = 1 ] && rm -rf "$sample"
if [ ! -d "$sample" ]; then
  mkdir -p "$sample"
  cp resources/sample/notes.pnid "$sample/"
  state="a new sample: 4 notes, \"ideas\" with a creation time already"
else
  state="kept as you left it (tools/run.sh --fresh starts afresh)"
fi
# Renamed into place: a window still open from the last run keeps its file,
# which cannot be written over while it runs.
for program in build/app/brimtick build/cli/brimtick-cli; do
  cp "$program" "$sample/.new"
  mv -f "$sample/.new" "$sample/$(basename "$program")"
done
cat <<MESSAGE

Sample notes folder: $sample
  $state
  The window writes to the notes.pnid beside itself. To see what Set wrote:
    cd $sample && ./brimtick-cli list

MESSAGE
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to show the window on." >&2
  echo "Run this from a desktop session, or in a virtual one: xvfb-run $sample/brimtick" >&2
  exit 1
fi
cd "$sample"
exec ./brimtick
