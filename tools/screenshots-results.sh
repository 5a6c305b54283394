#!/usr/bin/env bash
# Takes the README's screenshots of what a user sees after the work is done,
# under Xvfb: the Internet CleanUp page after a clean of a browser profile made
# here (a Chrome profile with a cache and its visited links), and the
# HardDisk SpeedUp page after a pass on C: that could not run, with its reason.
# Usage: tools/screenshots-results.sh [build folder]   (default build/win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=docs/screenshots
mkdir -p "$out"
[ -f "$build/dist/Kestralix.exe" ] || { echo "missing $build/dist/Kestralix.exe: build first" >&2; exit 1; }
unset DISPLAY
source tools/winenv.sh
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  kx_env_cleanup
}
trap cleanup EXIT
kx_start_display
kx_start_wine

# A Chrome profile with 400 cache files of 8 KB and a visited-links file.
local_app=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
profile="$local_app/Google/Chrome/User Data/Default"
mkdir -p "$profile/Cache/Cache_Data" "$profile/Code Cache/js"
for i in $(seq 1 300); do head -c 8192 /dev/zero >"$profile/Cache/Cache_Data/f_$(printf %06x "$i")"; done
for i in $(seq 1 100); do head -c 8192 /dev/zero >"$profile/Code Cache/js/$(printf %016x "$i")_0"; done
head -c 4096 /dev/zero >"$profile/Visited Links"

shoot() {  # window id, file
  xdotool mousemove 0 0
  import -window "$1" "$out/$2.png"
  echo "$out/$2.png"
}

wine "$build/dist/Kestralix.exe" &
pid=$!
wid=$(kx_wait_main_window)
sleep 2.5
# Tabs lie 30 px (caption) + 169 px below the window's top; pages start at 225.
xdotool mousemove --window "$wid" 40 212 click 1
sleep 0.5
xdotool key --window "$wid" Right Right
sleep 0.7
xdotool mousemove --window "$wid" 428 332 click 1   # "Clean Selected Now"
# The clean paces its steps; the button is enabled again at the end.
sleep 16
shoot "$wid" main-internet-cleaned

xdotool mousemove --window "$wid" 40 212 click 1
sleep 0.5
xdotool key --window "$wid" Right
sleep 0.7
xdotool mousemove --window "$wid" 333 347 click 1   # "Speedup HardDisk Now" on C:
sleep 10
shoot "$wid" main-harddisk-refused
