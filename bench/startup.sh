#!/usr/bin/env bash
# Time from starting a program to its window being mapped, for Brimtick and
# for a bare Qt window, in turn, in one virtual X server. Prints the medians
# and their ratio. Usage: bench/startup.sh [BUILD_DIR] [ROUNDS]   (default build-test, after tools/test.sh)
set -euo pipefail
build=${1:-build-test}
rounds=${2:-15}
work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
source "$(dirname "$0")/../tools/display.sh"
start_display "$work"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$build/app/brimtick" "$build/bench/bare_window" "$work/"

# Microseconds from the start until the window is mapped, watched from one X
# connection (an xdotool process a look would cost tens of milliseconds).
measure() { "$build/bench/window_mapped" "$2" "$work/$1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure brimtick Brimtick >/dev/null  # warm the caches for both
measure bare_window Bare >/dev/null
for _ in $(seq "$rounds"); do
  measure brimtick Brimtick >>"$work/brimtick.us"
  measure bare_window Bare >>"$work/bare.us"
done
ours=$(median <"$work/brimtick.us")
bare=$(median <"$work/bare.us")
printf 'start to window mapped, median of %d rounds\n' "$rounds"
printf '  brimtick:       %6.1f ms\n' "$(echo "$ours / 1000" | bc -l)"
printf '  bare Qt window: %6.1f ms\n' "$(echo "$bare / 1000" | bc -l)"
printf '  ratio:          %6.2f (aim <= 1.2)\n' "$(echo "$ours / $bare" | bc -l)"
