#!/usr/bin/env bash
# Builds the program and starts it. On Linux it runs under Wine, in its own
# prefix (~/.kestralix-wine, or the folder KX_RUN_PREFIX names; settings survive
# between runs); with no display it starts a virtual one, saves a screenshot
# once the window shows and prints its path. The program keeps running until it
# ends or this script is stopped (Ctrl+C closes it as log-off would).
# Whichever comes first, the script stops what it started: the program, the
# Wine server with Wine's services, the virtual display. Arguments are passed to
# the program (for example -MINI). KX_RUN_NO_BUILD=1 starts the program folder
# as it is, without building first (the tests of this script do).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KX_RUN_NO_BUILD:-}" != 1 ]; then
  tools/setup.sh
  cmake --preset win >/dev/null
  cmake --build --preset win -j "$(nproc)" --target Kestralix
fi
dist=$PWD/build/win/dist
# A prefix of its own, never the caller's WINEPREFIX: at the end the script
# stops every Wine program of the prefix it used.
export WINEPREFIX=${KX_RUN_PREFIX:-$HOME/.kestralix-wine}
export KX_KEEP_PREFIX=1
mkdir -p "$(dirname "$WINEPREFIX")"
source tools/winenv.sh
had_display=${DISPLAY:-}
pid=""

program_running() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

finish() {
  local status=$?
  # Runs to its end whatever fails in it: a process may already be gone. A
  # second Ctrl+C would only leave things running: the close is bounded. The
  # same Ctrl+C may have ended a reader of this script's output (a `| tee`):
  # a message it can no longer take must not end the script.
  set +e
  trap - EXIT TERM
  trap '' INT HUP PIPE
  if program_running; then
    # The system's close command (WM_CLOSE), as at log-off: the program saves
    # its settings and ends by itself.
    echo "Closing the program..." >&2
    wine taskkill /IM Kestralix.exe >/dev/null 2>&1
    for _ in $(seq 1 50); do program_running || break; sleep 0.2; done
    program_running && kill "$pid" 2>/dev/null
  fi
  [ -n "$pid" ] && wait "$pid" 2>/dev/null
  kx_env_cleanup
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Ctrl+C in a terminal reaches its whole foreground process group. The program,
# Wine's services and the virtual display run in sessions of their own, so that
# it reaches this script alone, which then closes the program properly.
kx_start_display
[ -z "$had_display" ] && [ -n "${DISPLAY:-}" ] && echo "Virtual display: $DISPLAY"
if [ -f "$WINEPREFIX/system.reg" ]; then
  echo "Starting Wine in $WINEPREFIX..."
else
  echo "Making the Wine prefix $WINEPREFIX (the first run only, about 20 s)..."
fi
kx_start_wine
echo "Program folder: $dist"
setsid wine "$dist/Kestralix.exe" "$@" &
pid=$!
first=${1:-}
if [ -z "$had_display" ]; then
  shot=$PWD/build/screenshot.png
  wid=""
  if [ "${first,,}" = -mini ]; then
    echo "Started hidden in the tray (-MINI): no window to photograph." >&2
  else
    echo "Waiting for the window to photograph it..."
    # Only a window that shows: the main window exists, hidden, with -MINI too.
    for _ in $(seq 1 100); do
      program_running || break
      wid=$(xdotool search --onlyvisible --name '^Kestralix Free 4.70$' 2>/dev/null | head -1 || true)
      [ -n "$wid" ] && break
      sleep 0.2
    done
    if [ -n "$wid" ]; then
      sleep 1.5
      import -window "$wid" "$shot" && echo "Screenshot: $shot"
    elif program_running; then
      echo "No window to photograph; the program runs (in the tray?)." >&2
    fi
  fi
fi
echo "Press Ctrl+C here to close the program."
wait "$pid"
