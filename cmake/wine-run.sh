#!/bin/sh
# Runs a Windows program under Wine for ctest, in the test run's Wine
# environment or, outside tools/test.sh, in one of its own (wine-env.sh).
exec "$(dirname "$0")/wine-env.sh" wine "$@"
