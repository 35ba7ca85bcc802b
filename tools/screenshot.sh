#!/usr/bin/env bash
# Starts Brimtick in a virtual X server and saves a picture of its window.
# Usage: tools/screenshot.sh [BUILD_DIR] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=${2:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/app/brimtick" "$work/"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
"$work/brimtick" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
sleep 0.5
import -window "$window" "$out"
echo "saved $out"
