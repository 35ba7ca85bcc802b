# Sourced by the scripts that show a window: a virtual X display of their
# own, and a look for the windows on it.

# Starts Xvfb, keeping its number in DIR/display, and exports DISPLAY; the
# server's process is $xvfb_pid, for the caller to end. Without -noreset the
# server starts over each time its last client leaves (a look with xdotool,
# the accessibility bus setting its property), and a program that connects
# just then finds no display and aborts.
start_display() { # DIR
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$1/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.05; done
  export DISPLAY=:$(cat "$1/display")
}

# Ends the server of start_display and waits until it is gone, so that the
# next script's server never starts beside one still ending.
stop_display() {
  [ -n "${xvfb_pid:-}" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}

# Prints a visible window named exactly TITLE other than $window, waiting up
# to 10 s; nothing if none shows. xdotool matches names without regard to
# case, so the name is compared again.
other_window() { # TITLE
  for _ in $(seq 200); do
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      [ "$w" != "${window:-}" ] && [ "$(xdotool getwindowname "$w")" = "$1" ] && { echo "$w"; return; }
    done
    sleep 0.05
  done
}
