#!/usr/bin/env bash
# Takes the README's screenshots of the windows a run and a pass bring up,
# under Xvfb: the optimisation window during a speed-up run, the hard-disk page
# during a defragmentation pass, and the advice dialog at the end of the pass.
# The pass is a scripted one: a copy of the program folder gets the test
# build's scripted library in place of JkDefrag.dll and a stand-in companion
# program, so no disk is touched.
# Usage: tools/screenshots-dialogs.sh [build folder]   (default build/win; it
# needs the targets Kestralix, KestralixTrustingStandIn, JkDefragScriptedWindow and
# DefragWindowCompanion; the program loads only the library whose digest it was
# built with, so the copy gets the build that trusts the scripted one)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
out=docs/screenshots
mkdir -p "$out"
for f in "$build/dist/Kestralix.exe" "$build/tests/trusting-stand-in/Kestralix.exe" \
  "$build/tests/JkDefragScriptedWindow.dll" "$build/tests/DefragWindowCompanion.exe"; do
  [ -f "$f" ] || {
    echo "missing $f: build Kestralix KestralixTrustingStandIn JkDefragScriptedWindow DefragWindowCompanion first" >&2
    exit 1
  }
done
unset DISPLAY
source tools/winenv.sh
work=$(mktemp -d /tmp/kx-shots.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  kx_env_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
kx_start_display
kx_start_wine

program="$work/program"
cp -r "$build/dist" "$program"
cp "$build/tests/JkDefragScriptedWindow.dll" "$program/JkDefrag.dll"
cp "$build/tests/trusting-stand-in/Kestralix.exe" "$program/Kestralix.exe"
mkdir -p "$program/Diagnova"
cp "$build/tests/DefragWindowCompanion.exe" "$program/Diagnova/Diagnova.exe"

# A pass of about 25 seconds: the analysis, then clusters moved while the map
# fills in, then the end. The map on the page is refreshed every 9 seconds.
{
  echo "phase 1"
  echo "analysis 48213 3120 6611"
  # A used disk: files in one piece, fragmented ones, directories and a
  # few unmovable clusters, with free space towards the end.
  echo "draw 0 24000 2 1 4 33000"
  for i in $(seq 0 23); do
    echo "draw $((i * 1000 + 100)) $((i * 1000 + 160 + (i * 37) % 200)) 3 $((i + 1)) 24 33000"
    echo "draw $((i * 1000 + 520)) $((i * 1000 + 560)) 6 $((i + 1)) 24 33000"
    echo "draw $((i * 1000 + 700)) $((i * 1000 + 900)) 1 $((i + 1)) 24 33000"
  done
  echo "draw 12000 12150 5 1 1 33000"
  echo "draw 26000 26400 3 1 1 33000"
  echo "phase 5"
  for i in $(seq 1 60); do
    echo "draw $((i * 1000 + 100)) $((i * 1000 + 160 + (i * 37) % 200)) 2 $i 60 33000"
    echo "draw $((i * 1000 + 100)) $((i * 1000 + 110)) 4 $i 60 33000"
    echo "move $((60 + (i * 37) % 200)) $((i * 1000 + 100)) $((24000 + i * 120))"
    echo "sleep 400"
  done
  echo "finish"
} > "$work/script.txt"
export KX_SCRIPT_FILE="Z:${work//\//\\}\\script.txt"
export KX_SCRIPT_TAG="shots$$"
export KX_COMPANION_LOG="Z:${work//\//\\}\\companion.txt"

find_window() {  # name pattern; prints the first visible window id
  local id=""
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}
shoot() {  # window id, file
  import -window "$1" "$out/$2.png"
  echo "$out/$2.png"
}

wine "$program/Kestralix.exe" &
pid=$!
main=$(find_window '^Kestralix Free 4.70$')
[ -n "$main" ] || { echo "main window not found" >&2; exit 1; }
sleep 2.5

# The speed-up run with the steps as at the first start: the optimisation
# window shows, its gauge fills, then follows the RAM booster's pass.
# "SpeedUp Computer Now" lies on the first page, right of the step boxes.
xdotool mousemove --window "$main" 375 280 click 1
opt=$(find_window '^Kestralix - Optimization$')
if [ -n "$opt" ]; then
  sleep 1.6
  xdotool mousemove 0 0
  shoot "$opt" "optimization"
else
  echo "the optimisation window did not come up: is the speed-up run wired?" >&2
fi
# The RAM booster's result message waits for OK while the main window is
# hidden; the run then ends on the hard-disk page with the pass running.
if [ -n "$opt" ]; then
  box=$(find_window '^Information$')
  if [ -n "$box" ]; then
    xdotool key --window "$box" Return
  fi
fi
main=$(find_window '^Kestralix Free 4.70$')
[ -n "$main" ] || { echo "main window not found after the run" >&2; exit 1; }
if [ -z "$opt" ]; then
  # No run: the page's own button. The tab strip lies 30 px (caption) + 169 px
  # (top panel) below the window's top; the button sits on the page below it.
  xdotool mousemove --window "$main" 40 212 click 1
  sleep 0.3
  xdotool key --window "$main" Right
  sleep 0.5
  xdotool mousemove --window "$main" 334 348 click 1
fi
sleep 10   # the map on the page is refreshed every 9 seconds
xdotool mousemove 0 0
shoot "$main" "main-harddisk-pass"

advice=$(find_window '^Congratulations your PC has been optimized by Kestralix\.$')
[ -n "$advice" ] || { echo "the advice dialog did not come up" >&2; exit 1; }
sleep 0.5
xdotool mousemove 0 0
shoot "$advice" "advice-dialog"
