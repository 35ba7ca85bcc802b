# Sourced by the Windows program's tests: a virtual X display, Wine in the
# build's prefix, and helpers to start the program and click in it as laid
# out. Needs WINE (the 64-bit loader), WINEPREFIX and PROBE set.

set -euo pipefail
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
check() { # check WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else fail "$1: \"$2\", expected \"$3\""; fi
}

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/display.sh"
start_display "$work"
# One server for the whole run: each start is then several times faster.
# A server already there refuses -p with no word: the one an earlier test
# left, lingering a few seconds after its last program, or with the
# programs of a test killed at its timeout. The tests sharing the prefix
# run one at a time, so whatever is left is ended.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p || fail "cannot start a Wine server in $WINEPREFIX"

# Windows paths of Linux files, for the probe.
winpath() { echo "Z:${1//\//\\}"; }
probe() { "$WINE" "$PROBE" "$@" | tr -d '\r'; }

# Starts the program (copied to $1) and waits for its window.
start() {
  (
    status=0
    "$WINE" "$1" >"$work/stdout" 2>&1 || status=$?
    echo "$status" >"$work/exit"
  ) &
  app_pid=$!
  rm -f "$work/exit"
  window=
  # A deadline, not a count: on a loaded machine Wine's start alone can take
  # many seconds, and each xdotool call longer than usual.
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(xdotool search --onlyvisible --name '^Brimtick$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || fail "the window did not open"
  # Wine draws the frame itself: the client area starts a border in from
  # the left and a caption down from the top.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local client_w client_h
  read -r client_w client_h < <(probe client)
  border=$(((WIDTH - client_w) / 2))
  caption=$((HEIGHT - client_h - border))
}
# A click at a point of the client area, in layout pixels, scaled to $dpi.
dpi=96
at() { echo $(($1 * dpi / 96 + border)) $(($2 * dpi / 96 + caption)); }
click() { xdotool mousemove --window "$window" $(at "$1" "$2") click 1; sleep 0.2; }
press() { xdotool mousemove --window "$window" $(at "$1" "$2") mousedown 1; }
# The same on a control by its name in the layout: its centre, or the
# centre of its upper or lower half (a spinner's arrows), as the probe
# reads it from the running program's layout; each asked once.
declare -A points=()
point_of() { # NAME [up|down]: sets $point
  local key="$*"
  [ -n "${points[$key]:-}" ] || points[$key]=$(probe point "$@" || true)
  point=${points[$key]}
  [[ "$point" =~ ^[0-9]+\ [0-9]+$ ]] || fail "no point on $*: $point"
}
click_on() { point_of "$@"; click $point; }
press_on() { point_of "$@"; press $point; }
release() { xdotool mouseup 1; sleep 0.2; }
type_text() { xdotool type --delay 30 "$1"; sleep 0.2; }
# Waits for the program to end and prints its exit code.
wait_exit() {
  for _ in $(seq 200); do [ -s "$work/exit" ] && break; sleep 0.05; done
  [ -s "$work/exit" ] || fail "the program did not end"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  cat "$work/exit"
}
