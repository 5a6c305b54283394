#!/usr/bin/env bash
# Builds the program and starts it. On Linux it runs under Wine; with no display
# it starts a virtual one, saves a screenshot once the window is up and prints
# its path. The program keeps running until it ends or this script is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset win >/dev/null
cmake --build --preset win -j "$(nproc)" --target Kestralix JkDefrag
dist=$PWD/build/win/dist
export KX_KEEP_PREFIX=${KX_KEEP_PREFIX:-}
[ -z "$KX_KEEP_PREFIX" ] && export WINEPREFIX=${WINEPREFIX:-$HOME/.kestralix-wine} KX_KEEP_PREFIX=1
source tools/winenv.sh
had_display=${DISPLAY:-}
kx_start_display
kx_start_wine
trap 'kill $pid 2>/dev/null; kx_env_cleanup' EXIT INT TERM
wine "$dist/Kestralix.exe" "$@" &
pid=$!
if [ -z "$had_display" ]; then
  shot=$PWD/build/screenshot-main.png
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name '^Kestralix Free 4.70$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  if [ -n "${wid:-}" ]; then
    sleep 2
    import -window root "$shot" && echo "Screenshot: $shot"
  else
    echo "The main window did not appear (started with -MINI?)." >&2
  fi
fi
wait $pid
