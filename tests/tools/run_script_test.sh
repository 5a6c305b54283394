#!/usr/bin/env bash
# tools/run.sh stopped as Ctrl+C in its terminal stops it: SIGINT to its whole
# process group, after a box was ticked in the window. The script must close
# the program so that it saves the box, exit with 130 and leave nothing
# running: no Wine program or server of its prefix, no virtual display (all
# of them inherit the prefix in their environment).
# Runs the program folder as built, in a prefix and on a display of its own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/kx-runtest.XXXXXX)
prefix=$work/prefix
runner=""
# Every process started with this test's prefix in its environment (Wine's
# programs, its server and the virtual display all inherit it).
prefix_processes() {
  grep -lsxzF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
cleanup() {
  # Only after a failure is anything still there.
  [ -n "$runner" ] && kill -TERM -- "-$runner" 2>/dev/null || true
  local p
  for p in $(prefix_processes); do kill -KILL "$p" 2>/dev/null || true; done
  # A process killed above may take a moment to go, and the Wine server writes
  # the registry as its last clients leave: remove the folder once nothing of
  # the prefix runs any more.
  for _ in $(seq 1 50); do
    [ -z "$(prefix_processes)" ] && break
    sleep 0.2
  done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; echo "--- tools/run.sh said:" >&2; cat "$work/said.txt" >&2; exit 1; }

unset DISPLAY WINEPREFIX KX_WINE_ENV KX_KEEP_PREFIX
# As from a terminal's shell: the script leads a process group of its own,
# which the terminal's Ctrl+C reaches as a whole, and takes SIGINT (job control
# on: without it a background command starts with SIGINT ignored).
set -m
KX_RUN_PREFIX=$prefix KX_RUN_NO_BUILD=1 "$repo/tools/run.sh" >"$work/said.txt" 2>&1 </dev/null &
runner=$!
set +m
# Waits for a line of the script's output (a first start makes the prefix).
said() {
  for _ in $(seq 1 900); do
    grep -q "$1" "$work/said.txt" && return 0
    kill -0 "$runner" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
said '^Virtual display: ' || fail "no virtual display was started"
display=$(sed -n 's/^Virtual display: //p' "$work/said.txt")
said '^Press Ctrl+C' || fail "the window never showed"
wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Kestralix Free [0-9.]+$' | head -1)
[ -n "$wid" ] || fail "no main window"
# The page "Kestralix" shows first; its third box ("Internet CleanUp", the
# third of the row of step boxes at 246,16 on the page, 116 by 22) is unticked
# at first. The window draws its own 30-pixel caption and a 1-pixel frame
# above its client area; the page starts 195 pixels into it.
DISPLAY=$display xdotool mousemove --window "$wid" 290 253 click 1

kill -INT -- "-$runner"
# The close is bounded (the program gets 10 s), the clean-up is quick.
for _ in $(seq 1 300); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$runner" 2>/dev/null && fail "tools/run.sh did not end after Ctrl+C"
status=0
wait "$runner" || status=$?
runner_group=$runner
runner=""
[ "$status" -eq 130 ] || fail "tools/run.sh ended with $status, not 130"
left=$(prefix_processes)
[ -z "$left" ] || fail "still running: $(ps -o pid=,args= -p ${left//$'\n'/,})"
pgrep -g "$runner_group" >/dev/null && fail "processes of the script's group are still running"

# The server has stopped, so user.reg holds what the program saved.
value=$(awk '/^\[/ { inside = ($1 == "[Software\\\\KestralixFree]") } inside && /^"CheckCleanInternet_Checked"=/' \
  "$prefix/user.reg")
[ "$value" = '"CheckCleanInternet_Checked"="TRUE"' ] || fail "the ticked box was not saved: '$value'"
echo "PASSED"
