#!/usr/bin/env bash
# A test script's clean-up ends the programs it started and still run, and
# never a process that merely has an id it once recorded.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/support/own-children.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs and is no zombie (an orphan's end may wait for a reaper).
alive() { [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 <"/proc/$1/stat")" != Z ]; }

# A child of this script that still runs is ended.
sleep 60 &
child=$!
kx_stop_own_child "$child"
wait "$child" 2>/dev/null && fail "a running child was not ended"

# A process of someone else's (here: started by a subshell that has gone, so
# its parent is no longer this script) stands for an id reused since.
stranger=$(sleep 60 >/dev/null 2>&1 & echo $!)
kx_stop_own_child "$stranger"
sleep 0.2
alive "$stranger" || fail "a process that is not this script's child was ended"
kill "$stranger"

# An id that names no process any more is no error.
sleep 0 &
gone=$!
wait "$gone"
kx_stop_own_child "$gone"
echo ok
