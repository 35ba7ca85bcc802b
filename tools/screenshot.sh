#!/usr/bin/env bash
# Starts Brimtick in a virtual X server and saves a picture of its window.
# Usage: tools/screenshot.sh [BUILD_DIR] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=${2:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'kill $app $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/app/brimtick" "$work/"
source tools/display.sh
start_display "$work"
"$work/brimtick" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
sleep 0.5
import -window "$window" "$out"
echo "saved $out"
