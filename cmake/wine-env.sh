#!/usr/bin/env bash
# Runs a command in a Wine test environment. tools/test.sh prepares one for the
# whole run (a throwaway prefix, one Wine server, a virtual display when there
# is none) and says so with KX_WINE_ENV=1; the command then just runs in it.
# Otherwise (a plain `ctest -R <name>`), this prepares the same for this one
# command and removes it afterwards: nothing lands in ~/.wine, nothing is left
# running.
set -u
: "${WINEDEBUG:=-all}"
export WINEDEBUG
if [ -n "${KX_WINE_ENV:-}" ]; then
  # ctest's lane for this test (tools/test.sh): "id:<n>,slots:1".
  lane=${CTEST_RESOURCE_GROUP_0_LANE:-}
  if [ -n "$lane" ]; then
    lane=${lane#id:}
    lane=${lane%%,*}
    prefix_var=KX_LANE_${lane}_PREFIX display_var=KX_LANE_${lane}_DISPLAY
    export WINEPREFIX=${!prefix_var} DISPLAY=${!display_var}
  fi
  exec "$@"
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
unset KX_KEEP_PREFIX
source "$repo/tools/winenv.sh"
trap kx_env_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
kx_start_display
kx_start_wine </dev/null >/dev/null 2>&1
export KX_WINE_ENV=1
"$@"
