#!/usr/bin/env bash
# Starts Brimtick in a virtual X server and saves a picture of its window,
# at 96 DPI or the DPI given (Qt's scale factor for it).
# Usage: tools/screenshot.sh [BUILD_DIR] [OUTPUT.png] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=${2:-docs/screenshot.png}
dpi=${3:-96}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'kill $app $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/app/brimtick" "$work/"
source tools/display.sh
start_display "$work"
QT_SCALE_FACTOR=$(echo "scale=2; $dpi / 96" | bc) "$work/brimtick" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Brimtick$' | head -n 1)
sleep 0.5
import -window "$window" "$out"
echo "saved $out"
