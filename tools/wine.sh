# Sourced by everything that runs the Windows programs, and read by
# cmake/wine.cmake: the one place that says which Wine to start. Sets $wine.
#
# The 64-bit loader itself, never the `wine` wrapper while a wine64 is found:
# once wine32 is installed, the wrapper picks the 32-bit loader, which cannot
# run here. Debian keeps wine64 in /usr/lib/wine, off the PATH.
wine=$(PATH=$PATH:/usr/lib/wine command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "no Wine found: install wine64 (bash tools/deps.sh test)" >&2
  return 1 2>/dev/null || exit 1
fi
