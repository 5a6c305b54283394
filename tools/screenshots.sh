#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: each page of the main window.
# Usage: tools/screenshots.sh [build folder]   (default build/win)
# KX_SCALE=150 or 200 takes them at that display scaling (files named *-200.png).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=docs/screenshots
mkdir -p "$out"
unset DISPLAY
source tools/winenv.sh
trap kx_env_cleanup EXIT
kx_start_display
kx_start_wine
scale=${KX_SCALE:-100}
suffix=""
if [ "$scale" != 100 ]; then
  dpi=$((96 * scale / 100))
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  suffix="-$scale"
fi

shoot() {  # window id, file
  import -window "$1" "$out/$2.png"
  echo "$out/$2.png"
}

wine "$build/dist/Kestralix.exe" &
pid=$!
wid=$(kx_wait_main_window)
sleep 2.5   # the free-memory bar sweeps up after the window shows
pages=(kestralix harddisk internet options about)
# The tab strip lies 30 px (caption) + 169 px (top panel) below the window's top.
xdotool mousemove --window "$wid" $((40 * scale / 100)) $((212 * scale / 100)) click 1
sleep 0.5
for i in "${!pages[@]}"; do
  if [ "$i" -gt 0 ]; then
    xdotool key --window "$wid" Right
    sleep 0.7
  fi
  xdotool mousemove 0 0
  shoot "$wid" "main-${pages[$i]}$suffix"
done
kill $pid 2>/dev/null || true
