#!/bin/sh
# Runs a Windows program under Wine for ctest. WINEPREFIX is set by tools/test.sh
# (a throwaway prefix per run); Wine's own chatter is kept out of test output.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
exec wine "$@"
