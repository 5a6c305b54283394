#!/usr/bin/env bash
# Builds the program and starts it. On Linux it runs under Wine, in its own
# prefix (~/.kestralix-wine, so settings survive between runs); with no display
# it starts a virtual one, saves a screenshot once the window shows and prints
# its path. The program keeps running until it ends or this script is stopped
# (Ctrl+C closes it as log-off would). Whichever comes first, the script stops
# what it started: the program, the Wine server with Wine's services, the
# virtual display. Arguments are passed to the program (for example -MINI).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset win >/dev/null
cmake --build --preset win -j "$(nproc)" --target Kestralix
dist=$PWD/build/win/dist
export WINEPREFIX=${WINEPREFIX:-$HOME/.kestralix-wine}
export KX_KEEP_PREFIX=1
mkdir -p "$(dirname "$WINEPREFIX")"
source tools/winenv.sh
had_display=${DISPLAY:-}
pid=""

program_running() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

finish() {
  local status=$?
  # Runs to its end whatever fails in it: a process may already be gone.
  set +e
  trap - EXIT INT TERM HUP
  if program_running; then
    # The system's close command (WM_CLOSE), as at log-off: the program saves
    # its settings and ends by itself.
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

kx_start_display
kx_start_wine
echo "Program folder: $dist"
wine "$dist/Kestralix.exe" "$@" &
pid=$!
if [ -z "$had_display" ]; then
  shot=$PWD/build/screenshot.png
  wid=""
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
  else
    echo "No window to photograph (started hidden with -MINI?); the program runs in the tray." >&2
  fi
fi
wait "$pid"
