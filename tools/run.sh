#!/usr/bin/env bash
# Builds the program and starts it. On Linux it runs under Wine, in its own
# prefix (~/.kestralix-wine, so settings survive between runs); with no display
# it starts a virtual one, saves a screenshot once the window is up and prints
# its path. The program keeps running until it ends or this script is stopped.
# Arguments are passed to the program (for example -MINI).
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
kx_start_display
kx_start_wine
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; kx_env_cleanup' EXIT
trap 'exit 130' INT TERM
echo "Program folder: $dist"
wine "$dist/Kestralix.exe" "$@" &
pid=$!
if [ -z "$had_display" ]; then
  shot=$PWD/build/screenshot.png
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name '^Kestralix Free 4.70$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  if [ -n "$wid" ]; then
    sleep 1.5
    import -window root "$shot" && echo "Screenshot: $shot"
  else
    echo "No window to photograph (started hidden with -MINI?); the program runs in the tray." >&2
  fi
fi
wait $pid
