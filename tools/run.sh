#!/usr/bin/env bash
# Installs what is missing, builds Brimtick and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh run
# No tests here: they need Wine and more, which only the test command installs.
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build -j2 --target brimtick brimtick-cli
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Built build/app/brimtick, but there is no display to show its window on." >&2
  echo "Run this from a desktop session, or in a virtual one: xvfb-run build/app/brimtick" >&2
  exit 1
fi
exec build/app/brimtick
